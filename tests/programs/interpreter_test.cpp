// The program interpreter against a small table of test commands: line splitting, the matrix and
// text blocks, the refusals that skip a line and the stops that end the run, and reading
// programs out of a process file.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ops/op_context.h"
#include "programs/interpreter.h"
#include "programs/process_file.h"
#include "store/error_code.h"
#include "store/image.h"
#include "tests/ui/toolkit_fixture.h"
#include "ui/message_box.h"
#include "ui/text_list.h"

namespace {

// What one handler call saw.
struct Call {
  std::string name;
  std::vector<int> params;
  std::string argText;
  std::vector<int> matrix;        // n x n of parameter 1, for MatrixArgument rows
  std::vector<std::string> text;  // the program text, for TextArgument rows
  int source = -1;
};
std::vector<Call> calls;
int redisplays = 0, refreshes = 0, settingsApplied = 0;

int16_t record(CommandEntry& e, int source) {
  Call c;
  c.name = e.name;
  c.params.assign(e.params, e.params + CommandParamCount);
  c.argText = e.argText ? e.argText : "(null)";
  c.source = source;
  if ((e.menuFlags & MatrixArgument) && matrixArgument)
    for (int i = 0; i < e.params[0] * e.params[0]; ++i) c.matrix.push_back(matrixArgument[i]);
  if ((e.menuFlags & TextArgument) && programText)
    for (bool more = firstLine(programText); more; more = nextLine(programText)) {
      char line[80] = {};
      readLine(programText, line, 79, 0, ReadTerminate);
      c.text.push_back(line);
    }
  calls.push_back(c);
  return 0;
}
int16_t changes(CommandEntry& e, int s) { record(e, s); return PixelsChanged; }
int16_t refuses(CommandEntry& e, int s) { record(e, s); return InvalidParameter; }
int16_t aborts(CommandEntry& e, int s) { record(e, s); errorCode = ErrAborted; return 0; }
int16_t fails(CommandEntry& e, int s) { record(e, s); errorCode = ErrFileNotFound; return 0; }

CommandEntry rows[] = {
    {nullptr, "Heading", GroupHeading, 0, 1, {}, nullptr},
    {record, "Alpha", 0, 0, 1, {}, nullptr},
    {changes, "Beta", 0, 0, 1, {}, nullptr},
    {refuses, "Refuse", 0, 0, 0, {}, nullptr},
    {record, "Banned", NotInPrograms, 0, 0, {}, nullptr},
    {record, "Matrix", MatrixArgument, 0, 0, {}, nullptr},
    {record, "Text", TextArgument, 0, 0, {}, nullptr},
    {record, "NeedsImg", NeedsImage, 0, 0, {}, nullptr},
    {record, "ColourOnly", 0, NotForGrey, 0, {}, nullptr},
    {record, "GreyOnly", 0, NotForColour, 0, {}, nullptr},
    {record, "Setting", 0, DialogFirst, 0, {}, nullptr},
    {aborts, "Abort", 0, 0, 0, {}, nullptr},
    {fails, "Fail", 0, 0, 0, {}, nullptr},
};

// The core's rule, for these rows: any case, the first with a handler.
CommandEntry* findRow(const char* name) {
  for (CommandEntry& r : rows) {
    if (!r.handler || std::strlen(r.name) != std::strlen(name)) continue;
    bool same = true;
    for (size_t i = 0; name[i] && same; ++i)
      same = std::tolower(static_cast<unsigned char>(name[i])) == std::tolower(static_cast<unsigned char>(r.name[i]));
    if (same) return &r;
  }
  return nullptr;
}

class InterpreterTest : public uitest::ToolkitTest {
 protected:
  void SetUp() override {
    uitest::ToolkitTest::SetUp();
    if (HasFatalFailure()) return;
    calls.clear();
    redisplays = refreshes = settingsApplied = 0;
    for (CommandEntry& r : rows) std::memset(r.params, 0, sizeof r.params);
    interpreterHooks = InterpreterHooks{};
    interpreterHooks.find = findRow;
    interpreterHooks.applySettings = [](CommandEntry&) { ++settingsApplied; };
    interpreterHooks.onMenuBar = [](int, int y) { return y < 20; };
    interpreterHooks.redisplay = [](const CommandEntry&, int16_t) { ++redisplays; };
    interpreterHooks.refreshAvailability = [] { ++refreshes; };
    messageBoxesToConsole = true;
    currentImage = nullptr;
    play("");
  }
  void TearDown() override {
    if (currentImage) destroyImage(currentImage);
    currentImage = nullptr;
    interpreterHooks = InterpreterHooks{};
    messageBoxesToConsole = false;
    uitest::ToolkitTest::TearDown();
  }
  // Runs the program under the name line "prog" of `body` ("\n" between lines); the messages.
  static std::string run(const std::string& body) {
    TextList* list = createTextList(ProcessFileSize * 4, "test");
    EXPECT_NE(list, nullptr);
    appendLine(list, "prog", 4, 0);
    size_t at = 0;
    while (at <= body.size()) {
      size_t end = body.find('\n', at);
      if (end == std::string::npos) end = body.size();
      appendLine(list, body.data() + at, int(end - at), 0);
      at = end + 1;
    }
    firstLine(list);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(runProgram(list));
    std::string out = testing::internal::GetCapturedStderr();
    destroyTextList(list);
    return out;
  }
  static std::string names() {
    std::string s;
    for (const Call& c : calls) s += (s.empty() ? "" : ",") + c.name;
    return s;
  }
};

TEST(ProgramLineSplit, NameArgumentAndFourNumbers) {
  struct Case {
    const char* line;
    const char* name;
    const char* argument;
    int16_t params[4];
  } cases[] = {
      {" Contrast  20 0 0 0", "Contrast", "20 0 0 0", {20, 0, 0, 0}},    // the recorded form
      {" Load photos/in.jpg", "Load", "photos/in.jpg", {0, 0, 0, 0}},   // a path is no number
      {" Brighten -5 x +7", "Brighten", "-5 x +7", {-5, 0, 7, 0}},      // signs; a word that is no number
      {" Zoom 99999 -99999", "Zoom", "99999 -99999", {32767, -32768, 0, 0}},  // clamped, not wrapped
      {" Many  1 2 3 4 5  ", "Many", "1 2 3 4 5", {1, 2, 3, 4}},       // trimmed; a fifth word ignored
      {" Odd 12abc", "Odd", "12abc", {12, 0, 0, 0}},                     // leading digits count
      {" Bare", "Bare", "", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ProgramLine line;
    splitProgramLine(c.line, line);
    EXPECT_STREQ(line.name, c.name) << c.line;
    EXPECT_STREQ(line.argument, c.argument) << c.line;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(line.params[i], c.params[i]) << c.line << " word " << i;
  }
}

TEST_F(InterpreterTest, LinesRunInOrderWithSourceZeroAndTheirParameters) {
  const std::string out = run(" alpha 1 -2 3\n BETA  4\n Alpha some text");
  ASSERT_EQ(names(), "Alpha,Beta,Alpha");
  EXPECT_EQ(calls[0].params, (std::vector<int>{1, -2, 3, 0}));
  EXPECT_EQ(calls[0].argText, "1 -2 3");
  EXPECT_EQ(calls[0].source, SourceReplay);
  EXPECT_EQ(calls[2].argText, "some text");
  EXPECT_EQ(out, "");
  EXPECT_EQ(redisplays, 1);  // only Beta changed pixels
  EXPECT_EQ(refreshes, 3);
  EXPECT_EQ(lastProgramRun.linesRun, 3);
  EXPECT_EQ(rows[1].params[0], 0) << "the table row keeps its own parameters";
}

// Refusals skip their line; stops end the run. Each row: program body, handlers called, a
// message expected (or none), and the stop.
TEST_F(InterpreterTest, RefusalsAndStops) {
  struct Case {
    const char* body;
    const char* called;
    const char* message;
    ProgramStop stop;
    int refused;
  } cases[] = {
      {" Nope 1\n Alpha", "Alpha", "Program: Nope / not a menu item\n", StopProgramEnd, 1},
      {" Heading\n Alpha", "Alpha", "Program: Heading / not a menu item\n", StopProgramEnd, 1},  // no handler
      {" Banned\n Alpha", "Alpha", "Program: Banned / not a program item\n", StopProgramEnd, 1},
      {" NeedsImg\n Alpha", "Alpha", "NeedsImg: There is no / current image\n", StopProgramEnd, 1},
      {" Refuse 7\n Alpha", "Refuse", "Program: Invalid parameter for / Refuse\n", StopInvalidParameter, 0},
      {" Alpha\nnext\n Alpha", "Alpha", "", StopProgramEnd, 0},  // the next program's name line
      {" Alpha\n\n Alpha", "Alpha", "", StopProgramEnd, 0},      // an empty line is no program line
      {" Abort\n Alpha", "Abort", "", StopEscape, 0},            // Esc during a command
      {" Fail\n Alpha", "Fail,Alpha", "", StopProgramEnd, 0},    // a failure is counted, not a stop
  };
  for (const Case& c : cases) {
    calls.clear();
    const std::string out = run(c.body);
    EXPECT_EQ(names(), c.called) << c.body;
    EXPECT_EQ(out, c.message) << c.body;
    EXPECT_EQ(lastProgramRun.stop, c.stop) << c.body;
    EXPECT_EQ(lastProgramRun.linesRefused, c.refused) << c.body;
  }
  calls.clear();
  run(" Fail");
  EXPECT_EQ(lastProgramRun.linesFailed, 1);
}

TEST_F(InterpreterTest, ImageTypeChecksUseTheCommandsName) {
  struct Case {
    int type;
    const char* line;
    const char* message;
  } cases[] = {
      {Grey, " ColourOnly", "ColourOnly: Not available for a / greyscale image\n"},
      {Colour, " GreyOnly", "GreyOnly: Not available for a / colour image\n"},
      {Grey, " GreyOnly", ""},
      {Colour, " ColourOnly", ""},
  };
  for (const Case& c : cases) {
    if (currentImage) destroyImage(currentImage);
    currentImage = createImage(0, 0, 4, 4, c.type);
    ASSERT_NE(currentImage, nullptr);
    calls.clear();
    EXPECT_EQ(run(c.line), c.message) << c.line;
    EXPECT_EQ(calls.size(), *c.message ? 0u : 1u) << c.line;
  }
}

TEST_F(InterpreterTest, EscWaitingOrAClickOnTheMenuBarStopsBeforeTheNextLine) {
  struct Case {
    const char* input;
    ProgramStop stop;
  } cases[] = {
      {"key Esc", StopEscape},
      {"click left 30 5", StopMenuClick},
  };
  for (const Case& c : cases) {
    calls.clear();
    play(c.input);
    pc::machine().pollHost(pc::HostPoll::Mouse);  // the script delivers its line
    run(" Alpha\n Alpha");
    EXPECT_TRUE(calls.empty()) << c.input;
    EXPECT_EQ(lastProgramRun.stop, c.stop) << c.input;
  }
  // A click elsewhere is no stop.
  calls.clear();
  play("click left 30 300");
  pc::machine().pollHost(pc::HostPoll::Mouse);
  run(" Alpha\n Alpha");
  EXPECT_EQ(names(), "Alpha,Alpha");
}

TEST_F(InterpreterTest, DialogFirstParametersBecomeTheStoredOnes) {
  run(" Setting 5 6 7 8 name");
  ASSERT_EQ(names(), "Setting");
  EXPECT_EQ(calls[0].argText, "5 6 7 8 name");
  const CommandEntry& row = *findRow("Setting");
  EXPECT_EQ(std::vector<int>(row.params, row.params + 4), (std::vector<int>{5, 6, 7, 8}));
  EXPECT_EQ(row.argText, nullptr) << "the table keeps no pointer into the program line";
  EXPECT_EQ(settingsApplied, 1);
}

TEST_F(InterpreterTest, MatrixBlocks) {
  struct Case {
    const char* body;
    std::vector<int> lastMatrix;
    const char* called;
  } cases[] = {
      {" Matrix 3\n 1 2 3\n 4 5 6\n -7 8 9 10", {1, 2, 3, 4, 5, 6, -7, 8, 9}, "Matrix"},  // extra numbers ignored
      // Missing numbers keep the entries of the matrix before; a word that is no number is 0.
      {" Matrix 2\n 1 2\n 3 4\n Matrix 2\n 9\n x 5", {9, 2, 0, 5}, "Matrix,Matrix"},
      // A name line ends the matrix, is not run as a matrix row and ends the program.
      {" Matrix 2\n 1 1\nnext\n Alpha", {1, 1, 0, 0}, "Matrix"},
      // The line after a complete matrix is the next command.
      {" Matrix 1\n 4\n Alpha", {4}, "Matrix,Alpha"},
  };
  for (const Case& c : cases) {
    calls.clear();
    EXPECT_EQ(run(c.body), "") << c.body;
    EXPECT_EQ(names(), c.called) << c.body;
    const Call* last = nullptr;
    for (const Call& call : calls)
      if (call.name == "Matrix") last = &call;
    ASSERT_NE(last, nullptr) << c.body;
    EXPECT_EQ(last->matrix, c.lastMatrix) << c.body;
  }
}

TEST_F(InterpreterTest, LargeMatrixGetsItsOwnBufferOrEndsTheProgramWithoutMemory) {
  std::string body = " Matrix 23\n";
  for (int r = 0; r < 23; ++r) body += " " + std::to_string(r + 1) + "\n";
  body += " Alpha";
  EXPECT_EQ(run(body), "");
  ASSERT_EQ(names(), "Matrix,Alpha");
  ASSERT_EQ(calls[0].matrix.size(), 23u * 23u);
  EXPECT_EQ(calls[0].matrix[22 * 23], 23);
  EXPECT_EQ(calls[0].matrix[22 * 23 + 1], 0) << "a new buffer starts cleared";

  calls.clear();
  EXPECT_EQ(run(" Matrix 30000\n 1 2\n Alpha"), "") << "no message for a matrix without memory";
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(lastProgramRun.stop, StopNoMemory);
}

TEST_F(InterpreterTest, TextBlocks) {
  struct Case {
    const char* body;
    std::vector<std::string> text;
    const char* called;
  } cases[] = {
      // Two blanks are dropped; lines shorter than three characters are empty text lines.
      {" Text 1\n  one\n\n  \n    two\n Alpha", {"one", "", "", "  two"}, "Text,Alpha"},
      // A line that does not begin with a blank ends the text and the program.
      {" Text\n  one\nnext\n Alpha", {"one"}, "Text"},
      {" Text\n  one\nX\n Alpha", {"one"}, "Text"},  // even a one-letter name
      {" Text", {}, "Text"},
  };
  for (const Case& c : cases) {
    calls.clear();
    EXPECT_EQ(run(c.body), "") << c.body;
    EXPECT_EQ(names(), c.called) << c.body;
    ASSERT_FALSE(calls.empty()) << c.body;
    EXPECT_EQ(calls[0].text, c.text) << c.body;
  }
  EXPECT_EQ(programText, nullptr) << "the text is freed after its command";
}

TEST_F(InterpreterTest, TextThatDoesNotFitIsReportedAndItsCommandSkipped) {
  std::string body = " Text\n";
  for (int i = 0; i < 80; ++i) body += "  a line of text that fills the program text....\n";
  body += " Alpha";
  EXPECT_EQ(run(body), "Program: No memory for / program sublist\n");
  EXPECT_EQ(names(), "Alpha") << "the block is skipped whole, its lines are not run";
}

// ---- The process file ----

class ProcessFileTest : public InterpreterTest {
 protected:
  std::string write(const std::string& text) {
    const std::string path = (vmtest::testScratchDir("programs") / "test.pro").string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The name line the cursor is on after findProgram, or "(none)".
  static std::string found(TextList* list, const char* name) {
    if (!findProgram(list, name)) return "(none)";
    char line[64] = {};
    readLine(list, line, 63, 0, ReadTerminate);
    return line;
  }
};

TEST_F(ProcessFileTest, ProgramsAreFoundByNameOrFirst) {
  const std::string path = write(" stray\r\nConvert\r\n Negative\r\nsharp Pass  \r\n Sharpen 1\r\n");
  TextList* list = loadProcessFile(path.c_str());
  ASSERT_NE(list, nullptr);
  struct Case {
    const char* name;
    const char* line;
  } cases[] = {
      {nullptr, "Convert"},         // a leading command line is no program
      {"", "Convert"},
      {"SHARP PASS", "sharp Pass  "},  // case and trailing blanks do not count
      {"sharp", "(none)"},
      {"Negative", "(none)"},       // command lines are not names
  };
  for (const Case& c : cases) EXPECT_EQ(found(list, c.name), c.line) << (c.name ? c.name : "null");
  destroyTextList(list);
}

TEST_F(ProcessFileTest, AFileThatCannotBeLoadedIsReported) {
  const std::string missing = (vmtest::testScratchDir("programs") / "none.pro").string();
  testing::internal::CaptureStderr();
  EXPECT_EQ(loadProcessFile(missing.c_str()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Process: Error loading process file / " + missing + "\n");

  // The list is sized from the file: beyond the 2000 bytes of the smallest list it loads, with
  // room to grow; beyond the largest list it is refused.
  const std::string large = write("p\n" + std::string(3000, ' ') + "\n");
  TextList* list = loadProcessFile(large.c_str(), 500);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->lineCount, 3);
  EXPECT_FALSE(list->listFlags & ListModified);
  EXPECT_TRUE(roomFor(list, 500));
  destroyTextList(list);
  std::string lines = "p\n";
  for (int i = 0; i < 8000; ++i) lines += " Smooth\n";
  const std::string big = write(lines);
  testing::internal::CaptureStderr();
  EXPECT_EQ(loadProcessFile(big.c_str()), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error loading process file"), std::string::npos);
}

}  // namespace

namespace {

// A line that gives a text argument and no number keeps the row's stored parameters (a recorded
// " Save out.jpg" keeps the Save dialog's quality); a line with a number uses the line's four.
TEST_F(InterpreterTest, ATextOnlyLineKeepsTheStoredParameters) {
  struct Case {
    const char* body;
    std::vector<int> params;
  } cases[] = {
      {" Alpha out.jpg", {5, 6, 7, 8}},               // the stored ones
      {" Alpha out.jpg 2", {0, 2, 0, 0}},             // a number among the four words
      {" Alpha", {0, 0, 0, 0}},                       // no text argument: four zeros
      {" Setting my file", {5, 6, 7, 8}},             // DialogFirst: stored kept, nothing written
      {" Setting 1 2", {1, 2, 0, 0}},
  };
  for (const Case& c : cases) {
    calls.clear();
    for (CommandEntry& r : rows) {
      r.params[0] = 5, r.params[1] = 6, r.params[2] = 7, r.params[3] = 8;
    }
    run(c.body);
    ASSERT_EQ(calls.size(), 1u) << c.body;
    EXPECT_EQ(calls[0].params, c.params) << c.body;
    const CommandEntry* row = findRow(calls[0].name.c_str());
    if (row->execFlags & DialogFirst) {
      EXPECT_EQ(std::vector<int>(row->params, row->params + 4), c.params) << c.body;
    }
  }
}

// Lines are read whole: a host path of more than 49 characters with a blank in it reaches the
// command as it stands.
TEST_F(InterpreterTest, LongLinesAreReadWhole) {
  const std::string path = "/home/me/Pictures/2026/Holiday photo with a much longer name than before.jpg";
  run(" Alpha " + path);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argText, path);
}

}  // namespace
