// The file selector: listing lines, the scan (parent line, sort order, filter), the format
// button's cycle and start, and whole runs played as a user (tagging, Enter, action button,
// cancel, delete) on a scratch folder of the emulated C: drive.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "store/image.h"
#include "tests/ui/toolkit_fixture.h"
#include "ui/file_selector.h"
#include "ui/message_box.h"
#include "ui/text_list.h"

namespace {

namespace fs = std::filesystem;

pc::FindData entry(const char* name, uint8_t attrib, uint32_t size, int year, int month, int day, int h, int m, int s) {
  pc::FindData e;
  std::snprintf(e.name, sizeof e.name, "%s", name);
  e.attrib = attrib;
  e.size = size;
  e.date = uint16_t((year - 1980) << 9 | month << 5 | day);
  e.time = uint16_t(h << 11 | m << 5 | s / 2);
  return e;
}

TEST(ListingLine, FormatsFilesDirectoriesAndTheDotEntry) {
  struct Case {
    pc::FindData e;
    const char* line;
    uint8_t bits;
  } cases[] = {
      // the size field: leading zeros become blanks
      {entry("PHOTO.TIF", 0x20, 1234, 1999, 12, 31, 23, 59, 58), "photo.tif         1234 31-12-99  23:59:58", 0},
      {entry("EMPTY.JPG", 0, 0, 2000, 1, 1, 0, 0, 0), "empty.jpg            0 01-01-00  00:00:00", 0},
      {entry("PICS", 0x10, 0, 2024, 5, 6, 7, 8, 10), "PICS         \x10SUB_DIR\x11 06-05-24  07:08:10", 0x08},
      {entry(".", 0x10, 0, 2024, 5, 6, 7, 8, 10), "<PARENT_DIR>           06-05-24  07:08", 0x42},
      // hidden: capital first letter, the dot shaded
      {entry("SECRET.TXT", 0x02, 5, 2001, 2, 3, 4, 5, 6), "Secret\xB0txt           5 03-02-01  04:05:06", 0x10},
  };
  for (const Case& c : cases) {
    char line[64];
    EXPECT_EQ(formatListingLine(c.e, line), c.bits) << c.e.name;
    EXPECT_STREQ(line, c.line);
  }
}

TEST(SelectorChoices, FormatButtonCyclesByImageType) {
  struct Case {
    int type;
    std::vector<int> cycle;  // from TIFF on
  } cases[] = {
      {Colour, {1, 2, 3, 4, 5, 0}},
      {Grey, {2, 3, 4, 5, 0, 2}},          // BMP skipped
      {ColourOverlay, {2, 4, 5, 2, 4, 5}},  // TGA, ICON and PNG only
      {GreyOverlay, {2, 4, 5, 2, 4, 5}},
  };
  for (const Case& c : cases) {
    int f = 0;
    for (int expected : c.cycle) {
      f = nextSaveFormat(f, c.type);
      EXPECT_EQ(f, expected) << "type " << c.type;
    }
  }
}

TEST(SelectorChoices, StartFormatAndNameComeFromTheWorkingPath) {
  struct Case {
    const char* path;
    int type, defaultFormat, format;
    const char* name;
  } cases[] = {
      {"C:\\PICS\\HOLIDAY.JPG", Colour, 0, 0, "HOLIDAY"},  // the match compares case
      {"C:\\PICS\\holiday.jpg", Colour, 0, 3, "holiday"},
      {"scan.bmp", Grey, 0, 2, "scan"},                      // BMP becomes TGA for grey
      {"", Colour, 1, 1, ""},                                // the default
      {"", Grey, 1, 2, ""},
      {"a:b.tif.ico", ColourOverlay, 0, 2, "b"},             // overlay: TGA; name after the colon
      {"C:\\PICS\\logo.png", ColourOverlay, 0, 5, "logo"},    // overlay images keep PNG
      {"C:\\VERYLONGNAMEOF.TIF", Colour, 0, 0, "VERYLONGNAME"},
      {"build/testcard.tif", Colour, 0, 0, "testcard"},  // "/" separates as a backslash does
      {"/x/y.d/a:b.tif", Colour, 0, 0, "a:b"},           // after the last one; a colon in a name stays
  };
  for (const Case& c : cases) {
    defaultSaveFormat = int16_t(c.defaultFormat);
    EXPECT_EQ(initialSaveFormat(c.path, c.type), c.format) << c.path;
    char name[SelectorNameSize];
    baseNameForField(c.path, name);
    EXPECT_STREQ(name, c.name) << c.path;
  }
  defaultSaveFormat = 0;
}

// A headless PC whose current DOS directory is a scratch folder of files.
class SelectorTest : public uitest::ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    dir_ = vmtest::testScratchDir("ui");
    ASSERT_TRUE(pc::machine().dos().changeDirectory(dir_.string()));
    ASSERT_TRUE(currentDosDirectory(dosDir_, sizeof dosDir_));
    messageBoxesToConsole = false;
  }
  void TearDown() override { messageBoxesToConsole = false; }
  void file(const std::string& name, size_t bytes = 10) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out << std::string(bytes, 'x');
  }
  std::vector<std::string> lines(TextList* l) {
    std::vector<std::string> out;
    for (bool more = firstLine(l); more; more = nextLine(l)) out.emplace_back(l->currentText, l->currentLength);
    return out;
  }
  fs::path dir_;
  char dosDir_[SelectorDirectorySize] = {};
};

TEST_F(SelectorTest, ScanPutsParentAndDirectoriesFirstAndFilters) {
  file("b.tif");
  file("a.hpg");
  file("c.txt");
  fs::create_directory(dir_ / "zdir");
  TextList* l = createTextList(ListingSize, " ");
  ASSERT_NE(l, nullptr);
  refreshDirectory(l, selectorPrintPatterns);  // ".hp" also keeps a.hpg
  std::vector<std::string> got = lines(l);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].substr(0, 12), "<PARENT_DIR>");
  EXPECT_EQ(got[1].substr(0, 22), "ZDIR         \x10SUB_DIR\x11");
  EXPECT_EQ(got[2].substr(0, 5), "a.hpg");
  EXPECT_STREQ(l->name, dosDir_);

  refreshDirectory(l, selectorLoadPatterns);
  got = lines(l);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].substr(0, 5), "b.tif");

  // The root has no parent line.
  ASSERT_TRUE(pc::machine().dos().changeDirectory("C:\\"));
  refreshDirectory(l, selectorLoadPatterns);
  firstLine(l);
  EXPECT_NE(std::string(l->currentText, l->currentLength).substr(0, 12), "<PARENT_DIR>");
  destroyTextList(l);
}

TEST_F(SelectorTest, FreeSpaceHasThousandsSeparators) {
  pc::machine().dos().setFreeSpaceLimit(2, 12056);
  char text[32];
  freeSpaceText(text, sizeof text);
  EXPECT_STREQ(text, "12,345K free");  // 12056 KB of 1024 bytes in units of 1000
  pc::machine().dos().setFreeSpaceLimit(2, ~0u);
}

// What the action saw.
struct Seen {
  int calls = 0;
  std::vector<std::string> tagged;
  std::string name;
  std::string directory;
};
Seen seen;

int recordAction(CommandEntry&, TextList* l, char* name, char*, unsigned) {
  ++seen.calls;
  seen.tagged.clear();
  for (bool more = firstLine(l); more; more = nextLine(l))
    if (l->currentAttributes & LineTagged) seen.tagged.emplace_back(l->currentText, 12);
  seen.name = name;
  char dir[SelectorDirectorySize];
  currentDosDirectory(dir, sizeof dir);
  seen.directory = dir;
  return 7;
}

// Selector geometry on the 640 x 480 screen: x0 = 111; y0 = 179 (load) or 193.
constexpr int kX0 = 111;
constexpr int kLoadY0 = 179, kSaveY0 = 193;
std::string clickButton(int index, int y0) {
  const int offsets[4] = {0, 74, 148, 242};
  return "click left " + std::to_string(kX0 + offsets[index] + 10) + " " + std::to_string(y0 + 197 + 8) + "\nwait 20\n";
}

TEST_F(SelectorTest, PlayedRuns) {
  file("one.tif");
  file("two.jpg");
  file("skip.txt");
  fs::create_directory(dir_ / "sub");
  struct Case {
    const char* label;
    unsigned flags;
    std::string script;
    int result;
    std::vector<std::string> tagged;  // names, 12 columns
    std::string name;
    bool endsInSub;
  } cases[] = {
      // Lines: parent, SUB, one.tif, two.jpg. Insert tags two files, the action button loads them.
      {"tag two and load", SelectLoadImage,
       "key Down\nwait 30\nkey Down\nwait 30\nkey Ins\nwait 30\nkey Down\nwait 30\nkey Ins\nwait 30\n" + clickButton(1, kLoadY0), 7,
       {"one.tif     ", "two.jpg     "}, "", false},
      // Enter on a file in load mode tags it and accepts.
      {"enter loads", SelectLoadImage, "key Down\nwait 30\nkey Down\nwait 30\nkey Down\nwait 30\nkey Enter\nwait 30\n", 7, {"two.jpg     "}, "", false},
      // The action button on a directory does nothing, even with a tag; then Esc cancels.
      {"action on directory", SelectLoadImage,
       "key Down\nwait 30\nkey Down\nwait 30\nkey Ins\nwait 30\nkey Up\nwait 30\n" + clickButton(1, kLoadY0) + "key Esc\nwait 30\n", 0, {}, "", false},
      // Enter on a directory goes into it; cancelling keeps that directory.
      {"into sub and cancel", SelectLoadImage, "key Down\nwait 30\nkey Enter\nwait 30\n" + clickButton(3, kLoadY0), 0, {}, "", true},
      // Save mode: Enter on a file does nothing; the name is typed in the name field.
      {"type a name", SelectSaveImage,
       "key Down\nwait 30\nkey Down\nwait 30\nkey Enter\nwait 30\n" + clickAt(kX0 + 20, kSaveY0 - 54 + 8) +
           "key End\nwait 30\nkey Backspace\nwait 30\nkey Backspace\nwait 30\nkey Backspace\nwait 30\ntype pic\nwait 30\nkey Enter\nwait 30\n" + clickButton(1, kSaveY0),
       7, {}, "pic", false},
  };
  for (const Case& c : cases) {
    seen = Seen{};
    char remembered[SelectorDirectorySize] = {};
    std::snprintf(remembered, sizeof remembered, "%s", dosDir_);
    ASSERT_TRUE(pc::machine().dos().changeDirectory("C:\\"));
    char working[256] = "C:\\OLD\\ABC.TIF";
    CommandEntry settings{};
    play(c.script);
    const int r = runFileSelector(settings, working, 9, 11, recordAction, remembered, c.flags, Colour);
    EXPECT_EQ(r, c.result) << c.label;
    EXPECT_EQ(seen.calls, c.result ? 1 : 0) << c.label;
    if (c.result) {
      EXPECT_EQ(seen.tagged, c.tagged) << c.label;
      EXPECT_EQ(seen.name, c.name) << c.label;
      EXPECT_EQ(seen.directory, dosDir_) << c.label;
    }
    const std::string expectDir = std::string(dosDir_) + (c.endsInSub ? "\\SUB" : "");
    EXPECT_EQ(std::string(remembered), expectDir) << c.label;
    // The program's own directory is back.
    char here[SelectorDirectorySize];
    ASSERT_TRUE(currentDosDirectory(here, sizeof here));
    EXPECT_STREQ(here, "C:\\") << c.label;
  }
}

TEST_F(SelectorTest, DeleteAsksFirst) {
  file("gone.tif");
  file("kept.tif");
  struct Case {
    const char* answer;
    bool goneExists;
  } cases[] = {{"key n\nwait 30\n", true}, {"key Enter\nwait 30\n", false}};
  for (const Case& c : cases) {
    char remembered[SelectorDirectorySize] = {};
    std::snprintf(remembered, sizeof remembered, "%s", dosDir_);
    char working[256] = "";
    CommandEntry settings{};
    // gone.tif is the first file; Delete asks "Delete gone.tif ?".
    play("key Down\nwait 30\n" + clickButton(2, kLoadY0) + "wait 50\n" + c.answer + "wait 50\nkey Esc\nwait 30\n");
    EXPECT_EQ(runFileSelector(settings, working, 9, 11, recordAction, remembered, SelectLoadImage, Colour), 0);
    EXPECT_EQ(fs::exists(dir_ / "gone.tif"), c.goneExists) << c.answer;
    EXPECT_TRUE(fs::exists(dir_ / "kept.tif"));
  }
}

}  // namespace
