// Batch mode: the real executable replaying process files headless, judged by its exit status,
// its standard error and the images it writes (checked with Pillow); and the interpreter's name
// lookup through the command table's program rule.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/batch.h"
#include "core/command_table.h"
#include "platform/machine.h"
#include "programs/interpreter.h"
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
  std::string run(const std::string& arguments, int& status) {
    const std::string command = "cd '" + dir_ + "' && env TMP='" + dir_ + "' '" VM_EXE "' " + arguments +
                                " < /dev/null 2>&1 >/dev/null";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int raw = pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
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
      {"a text block for a command without a handler", "p\n Textbox\n  hello\n", "", 1,
       "Program: Textbox / not a menu item\n", {}},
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
