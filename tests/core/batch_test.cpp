// Batch mode: the real executable replaying process files headless, judged by its exit status,
// its standard error and the images it writes (checked with Pillow); and the interpreter's name
// lookup through the command table's program rule.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/batch.h"
#include "core/command_table.h"
#include "platform/machine.h"
#include "programs/interpreter.h"
#include "tests/core/e2e_fixture.h"
#include "tests/scratch_dir.h"
#include "ui/text_list.h"

namespace {

// An 8 x 4 grey ramp: the pixel in column x is 8 x.
bool writeRamp(const std::string& path) {
  const std::string command = "/usr/bin/python3 -c \"from PIL import Image; Image.frombytes('L', (8, 4), "
                              "bytes([8 * x for y in range(4) for x in range(8)])).save('" + path + "')\"";
  return std::system(command.c_str()) == 0;
}

// The first row of an image's first channel, as Pillow reads it, or empty.
std::vector<int> firstRow(const std::string& path) {
  const std::string command = "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + path +
                              "'); print(' '.join(str(im.getpixel((x, 0))[0] if isinstance(im.getpixel((x, 0)), tuple) "
                              "else im.getpixel((x, 0))) for x in range(im.width)))\" 2>/dev/null";
  std::vector<int> row;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return row;
  int v;
  while (std::fscanf(pipe, "%d", &v) == 1) row.push_back(v);
  pclose(pipe);
  return row;
}

class BatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = vmtest::testScratchDir("batch").string();
    ASSERT_TRUE(writeRamp(dir_ + "/in.bmp")) << "Pillow is needed";
  }
  void writeFile(const char* name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }
  // Runs vmorph in the scratch folder; standard error comes back, the status in `status`.
  // `environment` adds to (and may override) TMP; standard output goes to out.txt.
  std::string run(const std::string& arguments, int& status, const std::string& environment = "") {
    return shell("env TMP='" + dir_ + "' " + environment + " '" VM_EXE "' " + arguments, status);
  }
  // Runs a shell command in the scratch folder, as run() does.
  std::string shell(const std::string& line, int& status) {
    const std::string command = "cd '" + dir_ + "' && { " + line + "; } < /dev/null 2>&1 >'" + dir_ + "/out.txt'";
    return e2e::captureOutput(command, status);
  }
  std::string slurp(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A colour picture of w x h pixels that differs in every direction (a turn shows), via Pillow.
  bool writePicture(const std::string& name, int w, int h) {
    const std::string size = "(" + std::to_string(w) + ", " + std::to_string(h) + ")";
    const std::string command = "/usr/bin/python3 -c \"from PIL import Image; g = Image.radial_gradient('L'); "
                                "Image.merge('RGB', (g.resize(" + size + "), Image.linear_gradient('L').resize(" + size +
                                "), g.crop((0, 0, 200, 100)).resize(" + size + "))).save('" + dir_ + "/" + name + "')\"";
    return std::system(command.c_str()) == 0;
  }
  std::string dir_;
};

// Each row: a process file, the arguments after --batch, the status, a piece of standard
// error that must show (or "" for none at all), and the first row of out.bmp (empty: not checked).
TEST_F(BatchRun, ProgramsEndWithTheirStatus) {
  struct Case {
    const char* what;
    const char* file;
    const char* arguments;
    int status;
    const char* message;
    std::vector<int> row;
  } cases[] = {
      {"parameters; names in any case",
       "p\n Load ./in.bmp\n Negative\n negative\n Brighten 0 0 0 0\n NEGATIVE\n Save ./out.bmp\n", "", 0,
       "", {255, 247, 239, 231, 223, 215, 207, 199}},
      {"a matrix block: the kernel takes the left neighbour",
       "p\n Load ./in.bmp\n Convolve 3 1\n 0 0 0\n 1 0 0\n 0 0 0\n Save ./out.bmp\n", "", 0, "",
       {0, 0, 8, 16, 24, 32, 40, 40}},
      {"the first program runs, up to the next name line",
       "first\n Load ./in.bmp\n Save ./out.bmp\nsecond\n Load ./in.bmp\n Negative\n Save ./out.bmp\n", "", 0, "",
       {0, 8, 16, 24, 32, 40, 48, 56}},
      {"--program picks by name",
       "first\n Load ./in.bmp\n Save ./out.bmp\nsecond\n Load ./in.bmp\n Negative\n Save ./out.bmp\n",
       "--program=second", 0, "", {255, 247, 239, 231, 223, 215, 207, 199}},
      {"a misspelt command is skipped",
       "p\n Load ./in.bmp\n Negatve\n Negative\n Save ./out.bmp\n", "", 1, "Program: Negatve / not a menu item\n",
       {255, 247, 239, 231, 223, 215, 207, 199}},
      {"a command refused in programs is skipped",
       "p\n Load ./in.bmp\n Quit\n Negative\n Save ./out.bmp\n", "", 1, "Program: Quit / not a program item\n",
       {255, 247, 239, 231, 223, 215, 207, 199}},
      {"an invalid parameter ends the program", "p\n Load ./in.bmp\n Brighten 60\n Save ./out.bmp\n", "", 1,
       "Program: Invalid parameter for / Brighten\n", {}},
      {"no current image", "p\n Negative\n", "", 1, "Negative: There is no / current image\n", {}},
      {"a text block is read with its command: Textbox tells it and the run stays clean",
       "p\n Textbox\n  hello\n  world\n Load ./in.bmp\n Save ./out.bmp\n", "", 0, "hello: world\n",
       {0, 8, 16, 24, 32, 40, 48, 56}},
      {"a failed load", "p\n Load ./none.bmp\n Negative\n", "", 1, "Error loading image: ./none.bmp", {}},
      {"a failed load as the last line", "p\n Load ./none.bmp\n", "", 1, "Error loading image: ./none.bmp", {}},
      {"a failed save", "p\n Load ./in.bmp\n Save ./no/such/dir/out.bmp\n", "", 1, "Error saving image", {}},
      {"an empty process file", "", "", 1, "Program: Empty file - use / right button to edit\n", {}},
      {"an unknown --program name", "p\n Negative\n", "--program=other", 2, "no program \"other\"", {}},
  };
  for (const Case& c : cases) {
    std::remove((dir_ + "/out.bmp").c_str());
    writeFile("job.pro", c.file);
    int status = -1;
    const std::string err = run("--batch=job.pro " + std::string(c.arguments), status);
    EXPECT_EQ(status, c.status) << c.what << "\n" << err;
    if (*c.message) {
      EXPECT_NE(err.find(c.message), std::string::npos) << c.what << "\n" << err;
    }
    if (!c.row.empty()) {
      EXPECT_EQ(firstRow(dir_ + "/out.bmp"), c.row) << c.what << "\n" << err;
    }
  }
}

TEST_F(BatchRun, AMissingProcessFileIsAUsageError) {
  int status = -1;
  const std::string err = run("--batch=none.pro", status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(err.find("none.pro"), std::string::npos) << err;
}

// Batch and headless runs never load SDL: the window library is opened only for a window, so
// the program also runs where SDL is missing. The dynamic loader's own report tells.
TEST_F(BatchRun, NoWindowLibraryIsLoaded) {
  writeFile("job.pro", "p\n Negative\n");
  for (const char* options : {"--batch=job.pro", "--headless"}) {
    int status = -1;
    const std::string err = run(options, status, "LD_DEBUG=libs");
    EXPECT_NE(err.find("libc.so"), std::string::npos) << "no loader report: " << err.substr(0, 200);
    EXPECT_EQ(err.find("libSDL2"), std::string::npos) << options;
  }
}

// Any number of batch runs may share TMP: eight at once, with so little XMS that their images
// and Rotate's results go to temporary files, write the bytes each writes alone.
TEST_F(BatchRun, EightRunsSharingTmpWriteWhatEachWritesAlone) {
  constexpr int kRuns = 8;
  std::filesystem::create_directories(dir_ + "/tmp");
  for (int i = 0; i < kRuns; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_TRUE(writePicture("in" + n + ".bmp", 520 + 13 * i, 420 + 7 * i)) << "Pillow is needed";
    writeFile(("job" + n + ".pro").c_str(),
              "p\n Load ./in" + n + ".bmp\n Rotate " + std::to_string(i % 2) + "\n Save ./out" + n + ".bmp\n");
  }
  const std::string vmorph = "env TMP='" + dir_ + "/tmp' '" VM_EXE "' --xms-kb=600 --batch=job";
  for (int i = 0; i < kRuns; ++i) {
    const std::string n = std::to_string(i);
    int status = -1;
    const std::string err = shell(vmorph + n + ".pro && mv out" + n + ".bmp alone" + n + ".bmp", status);
    ASSERT_EQ(status, 0) << "run " << n << " alone\n" << err;
  }
  std::string together;
  for (int i = 0; i < kRuns; ++i) {
    const std::string n = std::to_string(i);
    together += "(" + vmorph + n + ".pro 2>err" + n + ".txt; echo $? >status" + n + ".txt) & ";
  }
  int status = -1;
  shell(together + "wait", status);
  for (int i = 0; i < kRuns; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(slurp("status" + n + ".txt"), "0\n") << "run " << n << "\n" << slurp("err" + n + ".txt");
    const std::string alone = slurp("alone" + n + ".bmp");
    EXPECT_FALSE(alone.empty());
    EXPECT_TRUE(slurp("out" + n + ".bmp") == alone) << "run " << n << " wrote other bytes";
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/tmp")) << "every run removed its own files";
}

// The start-up questions whose Yes lets the run go on are answered Yes, and they and their
// notices go to standard error: standard output stays empty.
TEST_F(BatchRun, StartupQuestionsAreAnsweredYesOnStandardError) {
  struct Case {
    const char* what;
    const char* environment;
    const char* arguments;
    const char* question;
  } cases[] = {
      {"no XMS", "", "--xms-kb=0", "Do you wish to run on temporary disk alone ?\nHit \"Y\" or ESC Y\n"},
      {"XMS below 500 KB", "", "--xms-kb=300 --ems-kb=300", "Do you wish to run on temporary disk alone ?"},
      {"neither TMP nor TEMP", "TMP= TEMP=", "", "Use local directory for temporary files ?\nHit \"Y\" or ESC Y\n"},
  };
  writeFile("job.pro", "p\n Load ./in.bmp\n Negative\n Save ./out.bmp\n");
  for (const Case& c : cases) {
    std::remove((dir_ + "/out.bmp").c_str());
    int status = -1;
    const std::string err = run("--batch=job.pro " + std::string(c.arguments), status, c.environment);
    EXPECT_EQ(status, 0) << c.what << "\n" << err;
    EXPECT_NE(err.find(c.question), std::string::npos) << c.what << "\n" << err;
    EXPECT_EQ(slurp("out.txt"), "") << c.what;
    EXPECT_EQ(firstRow(dir_ + "/out.bmp"), (std::vector<int>{255, 247, 239, 231, 223, 215, 207, 199})) << c.what;
  }
}

// A FIFO named like an image or given as the process file is refused at once, with the
// program's own message (the test's time limit catches a hang).
TEST_F(BatchRun, AFifoIsRefusedAndNeverBlocks) {
  ASSERT_EQ(mkfifo((dir_ + "/pipe.bmp").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir_ + "/pipe.pro").c_str(), 0600), 0);
  writeFile("job.pro", "p\n Load ./pipe.bmp\n");
  int status = -1;
  std::string err = run("--batch=job.pro", status);
  EXPECT_EQ(status, 1) << err;
  EXPECT_NE(err.find("Error loading image: ./pipe.bmp"), std::string::npos) << err;
  err = run("--batch=job.pro pipe.bmp", status);
  EXPECT_EQ(status, 1) << "as the image of the command line\n" << err;
  EXPECT_NE(err.find("Error loading image"), std::string::npos) << err;
  err = run("--batch=pipe.pro", status);
  EXPECT_EQ(status, 2) << err;
  EXPECT_NE(err.find("process file \"pipe.pro\" not found"), std::string::npos) << err;
}

// A nearly full temporary disk (a 2 MB tmpfs; XMS too small for the images) is noticed when a
// store is made: an image larger than the room is refused by its load, and a Rotate without
// room for its result says so in its box. Needs a private mount (root); skipped without one.
TEST_F(BatchRun, AFullTemporaryDiskRefusesAtCreationWithAMessage) {
  const std::string mnt = dir_ + "/mnt";
  std::filesystem::create_directories(mnt);
  const std::string mount = "unshare -m sh -c \"mount -t tmpfs -o size=2m tmpfs '" + mnt + "' && ";
  if (geteuid() != 0 || std::system((mount + "true\" 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no private tmpfs can be mounted here";
  ASSERT_TRUE(writePicture("big.bmp", 1600, 1200)) << "Pillow is needed";  // 5.5 MB of pixels
  ASSERT_TRUE(writePicture("mid.bmp", 700, 560));                         // 1.1 MB: once, not twice
  struct Case {
    const char* program;
    const char* message;
  } cases[] = {
      {"p\n Load ./big.bmp\n Save ./out.bmp\n", "Error loading image: ./big.bmp / No memory for image\n"},
      {"p\n Load ./mid.bmp\n Rotate 0\n Save ./out.bmp\n", "Rotate: No memory for image\n"},
  };
  for (const Case& c : cases) {
    writeFile("job.pro", c.program);
    int status = -1;
    const std::string err =
        shell(mount + "TMP='" + mnt + "' '" VM_EXE "' --xms-kb=600 --batch=job.pro\"", status);
    EXPECT_EQ(status, 1) << c.program << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.program << err;
  }
}

// Program lines find their command through the table's program rule: any case, and the first
// row of that name that has a handler.
int16_t first(CommandEntry&, int) { return 0; }
int16_t second(CommandEntry&, int) { return 0; }
CommandTable table;
std::vector<CommandHandler> ran;

TEST(ProgramLookup, AnyCaseFirstRowWithAHandler) {
  table = CommandTable{};
  registerCommand(nullptr, "Twin", 0, 0, 0, table);
  registerCommand(first, "TWIN", 0, 0, 0, table);
  registerCommand(second, "twin", 0, 0, 0, table);
  interpreterHooks = InterpreterHooks{};
  interpreterHooks.find = [](const char* name) {
    CommandEntry* row = findProgramCommand(name, table);
    if (row) ran.push_back(row->handler);
    return row;
  };
  pc::MachineScope machine;
  TextList* list = createTextList(400, "test");
  ASSERT_NE(list, nullptr);
  for (const char* line : {"p", " tWiN", " Twin"}) appendLine(list, line, 0, LineCString | LineStrLength);
  firstLine(list);
  runProgram(list);
  destroyTextList(list);
  interpreterHooks = InterpreterHooks{};
  EXPECT_EQ(ran, (std::vector<CommandHandler>{first, first}));
}

}  // namespace
