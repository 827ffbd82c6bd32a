// Colour filters: the plane tables, the "Filter" parameters, and "Filters" on filter list files
// written into the test's own program folder, damaged ones included, with a stand-in chooser
// and editor.
#include "ops/colour_filters.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ops_fixture.h"
#include "ui/message_box.h"
#include "ui/text_list.h"

namespace opstest {
namespace {

namespace fs = std::filesystem;
using Handler = int16_t (*)(CommandEntry&, int);

std::string programBase;
const char* testProgramPath() { return programBase.c_str(); }

// The stand-in chooser answers `chosenLine` and notes what it was shown.
int chosenLine = 0;
std::string chooserTitle;
int chooserStartLine = 0;
int fakeChooser(TextList* list, int row, int column, uint32_t) {
  chooserTitle = list->name;
  chooserStartLine = list->currentLine;
  EXPECT_EQ(row, 9);
  EXPECT_EQ(column, 35);
  return chosenLine;
}

// The stand-in editor adds a line when `editorTypes`, and answers `editorAnswer`.
bool editorTypes = false;
int editorAnswer = 1;
std::string editorTitle;
int fakeEditor(TextList* list, const char* topic, int x, int y, int width, int height, int maxLength, unsigned) {
  editorTitle = list->name;
  EXPECT_STREQ(topic, "no-help");
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 100);
  EXPECT_EQ(width, 400);
  EXPECT_EQ(height, 300);
  EXPECT_EQ(maxLength, 60);
  if (editorTypes) {
    firstLine(list);
    insertFirstLine(list, "25 50 75 Typed", 14, 0);
    setListFlags(list, ListModified, true);
  }
  return editorAnswer;
}

class FilterTest : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    dir = vmtest::testScratchDir("filters");
    programBase = (dir / "vmorph").string();
    filterListHooks = FilterListHooks{testProgramPath, fakeChooser, fakeEditor};
    chosenLine = 0;
    chooserTitle.clear();
    editorTitle.clear();
    editorTypes = false;
    editorAnswer = 1;
    messageBoxesToConsole = true;
  }
  void TearDown() override {
    filterListHooks = FilterListHooks{};
    messageBoxesToConsole = false;
    OpsTest::TearDown();
  }
  fs::path list() const { return dir / "vmorph.ftr"; }
  void writeList(const std::string& bytes) const { std::ofstream(list(), std::ios::binary) << bytes; }
  std::string readList() const {
    std::ifstream in(list(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  int16_t run(Handler handler, std::initializer_list<int16_t> params, int source = SourceLeft) {
    CommandEntry entry;
    std::strcpy(entry.name, handler == filterCommand ? "Filter" : "Filters");
    int i = 0;
    for (int16_t p : params) entry.params[i++] = p;
    return handler(entry, source);
  }
  // Runs "Filters" and returns what it printed as message boxes.
  std::string runFilters(int source, int16_t& result) {
    testing::internal::CaptureStderr();
    result = run(filtersCommand, {}, source);
    return testing::internal::GetCapturedStderr();
  }
  // Every level 0..255 in each plane, with an overlay counting down.
  static Bytes ramp() {
    Bytes b;
    for (int i = 0; i < 256; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(i), uint8_t(i), uint8_t(255 - i)});
    return b;
  }

  fs::path dir;
};

TEST_F(FilterTest, ScalePlanesTruncatesEachPercentage) {
  const Bytes in = ramp();
  Image* image = makeCurrent(ColourOverlay, 16, 16, in);
  EXPECT_EQ(run(filterCommand, {100, 50, 0}), PixelsChanged);
  const Bytes red = plane(image, 0), green = plane(image, 1), blue = plane(image, 2);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(red[i], i);
    EXPECT_EQ(green[i], i / 2) << "halved, truncated";
    EXPECT_EQ(blue[i], 0);
  }
  for (int i = 0; i < 256; ++i) EXPECT_EQ(plane(image, 3)[i], 255 - i) << "the overlay stays";
  // 50 %: 255 gives 127 and 1 gives 0; 100 % everywhere leaves every byte.
  image = make(ColourOverlay, 16, 16, in);
  EXPECT_TRUE(scalePlanes(image, 50, 100, 100));
  EXPECT_EQ(plane(image, 0)[255], 127);
  EXPECT_EQ(plane(image, 0)[1], 0);
  EXPECT_EQ(plane(image, 1), red);
  const Bytes now = pixels(image);
  EXPECT_TRUE(scalePlanes(image, 100, 100, 100));
  EXPECT_EQ(pixels(image), now);
  // Refusals change nothing.
  EXPECT_FALSE(scalePlanes(image, 101, 50, 50));
  EXPECT_FALSE(scalePlanes(image, 50, -1, 50));
  EXPECT_EQ(pixels(image), now);
  Image* grey = make(GreyOverlay, 2, 1, Bytes{10, 20, 30, 40});
  EXPECT_FALSE(scalePlanes(grey, 50, 50, 50));
  EXPECT_EQ(pixels(grey), (Bytes{10, 20, 30, 40}));
}

TEST_F(FilterTest, FilterParametersOutsideAPercentage) {
  const Bytes in = noise(27, 3);
  Image* image = makeCurrent(Colour, 3, 3, in);
  for (auto params : {std::initializer_list<int16_t>{101, 0, 0}, {0, -1, 0}, {0, 0, 200}}) {
    EXPECT_EQ(run(filterCommand, params, SourceReplay), InvalidParameter);
    EXPECT_EQ(run(filterCommand, params, SourceLeft), NothingChanged);
  }
  EXPECT_EQ(pixels(image), in);
  makeCurrent(GreyOverlay, 2, 1, Bytes{10, 20, 30, 40});
  EXPECT_EQ(run(filterCommand, {50, 50, 50}), NothingChanged);
  destroyImage(currentImage);
  currentImage = image;
}

TEST(FilterNumbers, ReadLikeTheListSays) {
  struct Case {
    const char* text;
    int r, g, b;
    const char* what;
  } cases[] = {
      {"30 59 11 Luminance", 30, 59, 11, "three numbers and a name"},
      {"  80  a 20", 80, 0, 20, "a letter is no number"},
      {"50", 50, 0, 0, "missing numbers at the end are 0"},
      {"", 0, 0, 0, "a blank line"},
      {"100   50     0", 100, 50, 0, "runs of spaces"},
      {"-5 +7 300", -5, 7, 300, "signed, and not limited here"},
      {"12abc 34 56", 12, 34, 56, "leading digits only"},
      {"\x01\x02 40 \xff", 0, 40, 0, "binary bytes"},
      {"99999999999 1 2", 99999, 1, 2, "a huge number stops growing, out of range"},
  };
  for (const Case& c : cases) {
    int n[3] = {-9, -9, -9};
    readFilterNumbers(c.text, n);
    EXPECT_EQ(n[0], c.r) << c.what;
    EXPECT_EQ(n[1], c.g) << c.what;
    EXPECT_EQ(n[2], c.b) << c.what;
  }
}

// A line of the list, chosen, does what "Filter" does with its numbers; damaged lines follow
// the list's rules and the file is never changed by choosing.
TEST_F(FilterTest, ChosenLinesOfDamagedLists) {
  const std::string longLine = "100 100" + std::string(45, ' ') + "50";  // blue at column 52
  struct Case {
    std::string file;
    int line;
    int r, g, b;  // the Filter it equals; -1: the image stays as it was
    const char* what;
  } cases[] = {
      {"100 50 0 Half green\r\n30 59 11 Grey\r\n", 1, 100, 50, 0, "the first line"},
      {"100 50 0 Half green\r\n30 59 11 Grey\r\n", 2, 30, 59, 11, "the second line"},
      {"50\n", 1, 50, 0, 0, "one number, LF only"},
      {"  80  a 20\r\n", 1, 80, 0, 20, "a letter between"},
      {"120 50 50 Too much\r\n", 1, -1, 0, 0, "out of 0..100: nothing changes"},
      {"-10 50 50\r\n", 1, -1, 0, 0, "negative: nothing changes"},
      {"\r\n\r\n", 1, 0, 0, 0, "a blank line reads 0 0 0"},
      {std::string("\0\x01\xff 30 30\r\n", 10), 1, 0, 0, 0, "a binary line ends at its NUL"},
      {longLine + "\r\n", 1, 100, 100, 0, "only 49 characters are read"},
  };
  const Bytes in = noise(4 * 4 * 3, 12);
  for (const Case& c : cases) {
    writeList(c.file);
    Image* image = makeCurrent(Colour, 4, 4, in);
    chosenLine = c.line;
    int16_t result = 0;
    EXPECT_EQ(runFilters(SourceLeft, result), "") << c.what;
    EXPECT_EQ(result, PixelsChanged) << c.what;
    EXPECT_EQ(chooserTitle, "Choose filter") << c.what;
    EXPECT_EQ(chooserStartLine, 1) << c.what;
    Image* expected = make(Colour, 4, 4, in);
    if (c.r >= 0) scalePlanes(expected, c.r, c.g, c.b);
    EXPECT_EQ(pixels(image), pixels(expected)) << c.what;
    EXPECT_EQ(readList(), c.file) << c.what;
    destroyImage(currentImage);
    currentImage = nullptr;
  }
}

TEST_F(FilterTest, ListFilesThatCannotBeUsed) {
  makeCurrent(Colour, 2, 2, Bytes(12, 90));
  int16_t result = -5;
  // No file: created empty without a word, then the empty-file message.
  fs::remove(list());
  EXPECT_EQ(runFilters(SourceLeft, result), "Filter: Empty file - use / right button to edit\n");
  EXPECT_EQ(result, NothingChanged);
  EXPECT_TRUE(fs::exists(list()));
  EXPECT_EQ(readList(), "");
  // More than the 5000-byte list holds: the part that fits is offered.
  std::string big;
  for (int i = 0; big.size() < 9000; ++i) big += "50 50 50 Filter number " + std::to_string(i) + "\r\n";
  writeList(big);
  chosenLine = 1;
  EXPECT_EQ(runFilters(SourceLeft, result), "Filter: file too large / Only part loaded\n");
  EXPECT_EQ(result, PixelsChanged);
  EXPECT_EQ(readList(), big);
  EXPECT_EQ(pixels(currentImage), Bytes(12, 45));
  // A line beyond 4095 characters: the file is taken as corrupt.
  writeList("10 10 10 " + std::string(4200, 'x') + "\r\n");
  EXPECT_EQ(runFilters(SourceLeft, result), "Filter: process file / corrupt\n");
  EXPECT_EQ(result, NothingChanged);
  // No choice made.
  writeList("50 50 50\r\n");
  chosenLine = 0;
  EXPECT_EQ(runFilters(SourceLeft, result), "");
  EXPECT_EQ(result, NothingChanged);
  EXPECT_EQ(pixels(currentImage), Bytes(12, 45));
  // Without a chooser: its failure, nothing changed.
  filterListHooks.chooseFromList = nullptr;
  EXPECT_EQ(runFilters(SourceLeft, result), "Menu: No memory for / menu\n");
  EXPECT_EQ(result, NothingChanged);
  EXPECT_EQ(pixels(currentImage), Bytes(12, 45));
}

// A list that is there but cannot be read is left as it is, not replaced by an empty one.
TEST_F(FilterTest, AListThatCannotBeReadIsNotWrittenOver) {
  makeCurrent(Colour, 2, 2, Bytes(12, 90));
  int16_t result = -5;
  fs::remove(list());
  ASSERT_EQ(mkfifo(list().c_str(), 0600), 0);
  runFilters(SourceLeft, result);
  EXPECT_EQ(result, NothingChanged);
  EXPECT_TRUE(fs::is_fifo(list()));
  fs::remove(list());
}

TEST_F(FilterTest, RightButtonEditsAndSavesOnlyAChangedList) {
  makeCurrent(Colour, 2, 2, Bytes(12, 90));
  const std::string original = "100 85 60 Warming\r\n";
  int16_t result = -5;
  // Closed without a change, or left through the menu bar: the file stays.
  writeList(original);
  EXPECT_EQ(runFilters(SourceRight, result), "");
  EXPECT_EQ(result, NothingChanged);
  EXPECT_EQ(editorTitle, "Edit filter list");
  EXPECT_EQ(readList(), original);
  editorTypes = true;
  editorAnswer = 0;
  runFilters(SourceRight, result);
  EXPECT_EQ(readList(), original);
  // Changed and closed with "OK": saved, CR LF; the loader's empty last line is not written.
  editorAnswer = 1;
  runFilters(SourceRight, result);
  EXPECT_EQ(readList(), "25 50 75 Typed\r\n" + original);
  EXPECT_EQ(pixels(currentImage), Bytes(12, 90)) << "editing filters nothing";
  // Without an editor: its failure, the file untouched.
  filterListHooks.editInFrame = nullptr;
  EXPECT_EQ(runFilters(SourceRight, result), "Edit: No memory / for window\n");
  EXPECT_EQ(readList(), "25 50 75 Typed\r\n" + original);
}

}  // namespace
}  // namespace opstest
