// The program interpreter: line splitting, the lookup and checks of each command, its matrix or
// text block, the call with source 0, and the stop rules (end of program, Esc, a click on the
// menu bar, an invalid parameter).
#include "programs/interpreter.h"

#include <cstring>

#include "display/input.h"
#include "ops/op_context.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "store/conventional.h"
#include "store/error_code.h"
#include "store/image.h"
#include "store/progress.h"
#include "ui/message_box.h"
#include "ui/text_list.h"

InterpreterHooks interpreterHooks;
TextList* programText = nullptr;
ProgramRunReport lastProgramRun;

namespace {

void message(const char* title, const char* line1, const char* line2) {
  const char* lines[] = {line1, line2, nullptr};
  messageBox(title, lines, okButtons, 0, 0);
}

// A decimal word as atoi reads it (leading sign and digits, 0 for none), clamped to 16 bits;
// `number` tells whether it began with a digit at all.
int16_t wordValue(const char*& p, bool* number = nullptr) {
  while (*p == ' ') ++p;
  const char* start = p;
  while (*p && *p != ' ') ++p;
  const char* q = start;
  bool negative = false;
  if (q < p && (*q == '-' || *q == '+')) negative = *q++ == '-';
  long v = 0;
  if (number) *number = q < p && *q >= '0' && *q <= '9';
  while (q < p && *q >= '0' && *q <= '9') {
    if (v < 100000) v = v * 10 + (*q - '0');
    ++q;
  }
  if (negative) v = -v;
  if (v > 32767) v = 32767;
  if (v < -32768) v = -32768;
  return int16_t(v);
}

int readCurrent(TextList* list, char (&buffer)[ProgramLineLength + 1]) {
  int n = readLine(list, buffer, ProgramLineLength, 0, ReadTerminate);
  if (n < 0) n = 0;
  buffer[n] = '\0';
  return n;
}

// Esc among the waiting keys, or a click on the menu bar (taken once the button is up).
ProgramStop stopRequested() {
  bool escape = false;
  // Only the keys already typed: asking for more after each would take every key the user (or a
  // script) has queued behind them.
  if (keyWaiting())
    while (!pc::machine().keyboard().bufferEmpty())
      if (readKey() == KeyEsc) escape = true;
  if (escape) return StopEscape;
  pollMouse();
  if ((buttonState || mouseButton) && interpreterHooks.onMenuBar && interpreterHooks.onMenuBar(mouseX, mouseY)) {
    while (pollMouse() != 0)
      if (!pc::machine().inputCanArrive()) break;
    consumeClick();
    return StopMenuClick;
  }
  return StopProgramEnd;
}

// Fills up to n rows of the n x n matrix from the lines after the cursor. A line that does not
// begin with a blank ends the matrix and is left for the main loop, where it ends the program.
void readMatrix(TextList* list, int16_t* matrix, int n) {
  char text[ProgramLineLength + 1];
  for (int row = 0; row < n; ++row) {
    if (!nextLine(list)) return;
    if (readCurrent(list, text) == 0 || text[0] != ' ') {
      previousLine(list);
      return;
    }
    const char* p = text;
    for (int column = 0; column < n; ++column) {
      while (*p == ' ') ++p;
      if (!*p) break;
      matrix[row * n + column] = wordValue(p);
    }
  }
}

// Reads the text block after the cursor into `text` (which may be null: the block is then only
// skipped). A line of two or more characters that does not begin with two blanks ends it, and
// so does any line that does not begin with a blank: a one-letter program name is no text.
// False when a line did not fit.
bool readTextBlock(TextList* list, TextList* text) {
  char line[ProgramLineLength + 1];
  bool fitted = true;
  while (nextLine(list)) {
    const int n = readCurrent(list, line);
    if ((n >= 1 && line[0] != ' ') || (n >= 2 && line[1] != ' ')) {
      previousLine(list);
      break;
    }
    if (text && fitted) fitted = appendLine(text, n < 3 ? "" : line + 2, n < 3 ? 0 : n - 2, 0) != 0;
  }
  if (text) firstLine(text);
  return fitted;
}

// The image checks of a replay; false (after its message) when the command may not run.
bool imageChecks(const CommandEntry& row) {
  if ((row.menuFlags & NeedsImage) && !currentImage) {
    message(row.name, "There is no", "current image");
    return false;
  }
  if (currentImage && (row.execFlags & NotForColour) && currentImage->type == Colour) {
    message(row.name, "Not available for a", "colour image");
    return false;
  }
  if (currentImage && (row.execFlags & NotForGrey) && currentImage->type == Grey) {
    message(row.name, "Not available for a", "greyscale image");
    return false;
  }
  return true;
}

}  // namespace

void splitProgramLine(const char* text, ProgramLine& out) {
  out = ProgramLine{};
  const char* p = text ? text : "";
  while (*p == ' ') ++p;
  size_t n = 0;
  while (p[n] && p[n] != ' ') ++n;
  if (n > ProgramLineLength) n = ProgramLineLength;
  std::memcpy(out.name, p, n);
  p += n;
  const char* rest = p;
  while (*rest == ' ') ++rest;
  size_t len = std::strlen(rest);
  while (len && rest[len - 1] == ' ') --len;
  if (len > ProgramLineLength) len = ProgramLineLength;
  std::memcpy(out.argument, rest, len);
  for (int i = 0; i < CommandParamCount; ++i) {
    while (*p == ' ') ++p;
    if (!*p) break;
    bool number = false;
    out.params[i] = wordValue(p, &number);
    out.hasNumber = out.hasNumber || number;
  }
}

bool runProgram(TextList* processFile) {
  lastProgramRun = ProgramRunReport{};
  ProgramRunReport& report = lastProgramRun;
  auto* builtIn = static_cast<int16_t*>(farAlloc(ProgramMatrixSize * ProgramMatrixSize, sizeof(int16_t)));
  if (!builtIn || !processFile) {
    farFree(builtIn);
    report.stop = StopNoMemory;
    return false;
  }
  std::memset(builtIn, 0, ProgramMatrixSize * ProgramMatrixSize * sizeof(int16_t));

  char text[ProgramLineLength + 1];
  for (;;) {
    if ((report.stop = stopRequested()) != StopProgramEnd) break;
    if (!nextLine(processFile)) break;
    if (readCurrent(processFile, text) == 0 || text[0] != ' ') break;

    ProgramLine line;
    splitProgramLine(text, line);
    CommandEntry* row = interpreterHooks.find ? interpreterHooks.find(line.name) : nullptr;
    if (!row || !row->handler) {
      message("Program", line.name, "not a menu item");
      ++report.linesRefused;
      continue;
    }
    CommandEntry copy = *row;
    if (!line.keepsStored()) std::memcpy(copy.params, line.params, sizeof copy.params);
    copy.argText = line.argument;
    if ((row->execFlags & DialogFirst) && !line.keepsStored()) {
      // The program's values become the stored ones; the row keeps no pointer into this line.
      std::memcpy(row->params, line.params, sizeof row->params);
      if (interpreterHooks.applySettings) interpreterHooks.applySettings(*row);
    }
    if (row->menuFlags & (NotInPrograms | GroupHeading)) {
      message("Program", row->name, "not a program item");
      ++report.linesRefused;
      continue;
    }

    int16_t* matrix = nullptr;
    int16_t* ownMatrix = nullptr;
    if (row->menuFlags & MatrixArgument) {
      const int n = copy.params[0];
      if (n > ProgramMatrixSize) {
        ownMatrix = static_cast<int16_t*>(farAlloc(uint32_t(n) * uint32_t(n), sizeof(int16_t)));
        if (!ownMatrix) {
          report.stop = StopNoMemory;
          break;
        }
        std::memset(ownMatrix, 0, size_t(n) * size_t(n) * sizeof(int16_t));
        matrix = ownMatrix;
      } else {
        matrix = builtIn;
      }
      readMatrix(processFile, matrix, n > 0 ? n : 0);
    }
    if (row->menuFlags & TextArgument) {
      programText = createTextList(ProgramTextSize, "program text");
      if (!programText) {
        message("Program", "No memory for", "program sublist");
        ++report.linesRefused;
      }
      if (!readTextBlock(processFile, programText)) {
        // A cut text would be a silently wrong result: the command does not run.
        message("Program", "No memory for", "program sublist");
        destroyTextList(programText);
        farFree(ownMatrix);
        ++report.linesRefused;
        continue;
      }
    }
    if (!imageChecks(copy)) {
      destroyTextList(programText);
      farFree(ownMatrix);
      ++report.linesRefused;
      continue;
    }

    if (interpreterHooks.beforeRun) interpreterHooks.beforeRun();
    const bool movedOut = moveOutTextList(processFile);
    setCursorShape(ShapeEggTimer);
    matrixArgument = matrix;
    errorCode = 0;
    const int16_t result = copy.handler(copy, SourceReplay);
    matrixArgument = nullptr;
    ++report.linesRun;
    const bool aborted = takeAbort() || errorCode == ErrAborted;
    if (!aborted && errorCode != 0) ++report.linesFailed;
    progressEnd();
    setCursorShape(ShapeArrow);
    const bool back = !movedOut || moveInTextList(processFile);
    destroyTextList(programText);
    if (interpreterHooks.afterRun) interpreterHooks.afterRun();

    if (result == InvalidParameter) {
      message("Program", "Invalid parameter for", copy.name);
      report.stop = StopInvalidParameter;
    } else if (result >= 1 && interpreterHooks.redisplay) {
      interpreterHooks.redisplay(copy, result);
    }
    if (interpreterHooks.refreshAvailability) interpreterHooks.refreshAvailability();
    farFree(ownMatrix);
    if (report.stop != StopProgramEnd) break;
    if (aborted) {
      report.stop = StopEscape;
      break;
    }
    if (!back) {
      report.stop = StopNoMemory;
      break;
    }
  }
  farFree(builtIn);
  matrixArgument = nullptr;
  return false;
}
