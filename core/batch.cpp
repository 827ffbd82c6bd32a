// Batch mode and the interpreter's hooks. Messages go to standard error (ui/message_box.h);
// the exit status says whether every line of the program ran cleanly.
#include "core/batch.h"
#include "core/startup.h"

#include <cstdio>
#include <string>

#include "core/board.h"
#include "core/command_table.h"
#include "core/config.h"
#include "core/desktop.h"
#include "core/dialog.h"
#include "core/execute.h"
#include "core/image_list.h"
#include "core/main_loop.h"
#include "display/input.h"
#include "display/screen_modes.h"
#include "platform/dos_files.h"
#include "platform/machine.h"
#include "ops/op_context.h"
#include "programs/interpreter.h"
#include "programs/process_file.h"
#include "store/backing_storage.h"
#include "store/error_code.h"
#include "store/image.h"
#include "ui/message_box.h"
#include "ui/text_list.h"

namespace {

// The current image's window before the replayed command, for its redisplay.
Rect windowBeforeReplay;

// The command of the line being replayed, and the boxes answered before its handler ran.
const CommandEntry* replayedEntry = nullptr;
int boxesBeforeLine = 0;

CommandEntry* findReplayed(const char* name) {
  CommandEntry* row = findProgramCommand(name);
  replayedEntry = row;
  return row;
}

bool onMenuBar(int x, int y) { return desktop.built && pointInRect(desktop.menuBar, x, y); }

void beforeReplay() {
  windowBeforeReplay = currentWindow = windowRect(currentImage);
  boxesBeforeLine = messageBoxCount;
}

// A handler that failed without a word (no room for its result, say) still counts as a failed
// line; in a batch run its box says why, so that no run ends with status 1 and no message.
void afterReplay() {
  syncCurrentImage();
  if (messageBoxesToConsole && replayedEntry) tellUntoldFailure(*replayedEntry, boxesBeforeLine);
}

// As command execution's redisplay: pixels or size changed redraw the image; any other
// non-zero result (the handler drew the board itself) only the overlays.
void redisplayReplayed(const CommandEntry&, int16_t result) {
  if (result & (PixelsChanged | SizeChanged)) {
    imageModified = true;
    if (!redisplayCurrentImage((result & SizeChanged) != 0, windowBeforeReplay)) showDisplayError();
    showSizeField();
    if (histogramRedrawHook) histogramRedrawHook();
  }
  currentWindow = windowRect(currentImage);
  drawOverlays();
}

// A file name without a folder is taken from the host's current folder, as a shell user means it.
std::string dosName(const char* path) {
  std::string p = path ? path : "";
  if (p.find('/') == std::string::npos && p.find('\\') == std::string::npos && p.find(':') == std::string::npos)
    p = "./" + p;
  return p;
}

bool fileExists(const std::string& path) {
  pc::DosServices& dos = pc::machine().dos();
  const int h = dos.open(path, pc::OpenRead);
  if (h < 0) return false;
  dos.close(h);
  return true;
}

}  // namespace

void installInterpreterHooks() {
  interpreterHooks.find = findReplayed;
  interpreterHooks.applySettings = applySettings;
  interpreterHooks.onMenuBar = onMenuBar;
  interpreterHooks.beforeRun = beforeReplay;
  interpreterHooks.afterRun = afterReplay;
  interpreterHooks.redisplay = redisplayReplayed;
  interpreterHooks.refreshAvailability = refreshAvailability;
}

int runBatch(const char* path, const char* name) {
  const std::string file = dosName(path);
  if (!path || !*path || !fileExists(file)) {
    std::fprintf(stderr, "vmorph: process file \"%s\" not found\n", path ? path : "");
    return BatchUsage;
  }
  TextList* list = loadProcessFile(file.c_str());
  if (!list) return BatchFailed;
  if (list->lineCount < 2) {
    const char* lines[] = {"Empty file - use", "right button to edit", nullptr};
    messageBox("Program", lines, okButtons, 0, 0);
    destroyTextList(list);
    return BatchFailed;
  }
  if (!findProgram(list, name)) {
    if (name && *name)
      std::fprintf(stderr, "vmorph: no program \"%s\" in \"%s\"\n", name, path);
    else
      std::fprintf(stderr, "vmorph: no program in \"%s\"\n", path);
    destroyTextList(list);
    return BatchUsage;
  }
  installInterpreterHooks();
  const int answeredBefore = consoleAnsweredCount;
  runProgram(list);
  destroyTextList(list);
  const ProgramRunReport& run = lastProgramRun;
  // A box the user would have had to answer (an error, a refusal, a question) counts as an
  // error shown, even when the line itself went on (a failed Load clears its code).
  const bool clean = run.linesRefused == 0 && run.linesFailed == 0 && run.stop == StopProgramEnd &&
                     consoleAnsweredCount == answeredBefore;
  return clean ? BatchDone : BatchFailed;
}

void batchMode(const char* imagePath) {
  messageBoxesToConsole = true;
  consoleMessageCount = 0;
  configurationWritable = false;
  const pc::HostOptions& options = pc::machine().options();
  int status = BatchUsage;
  if (!fileExists(dosName(options.batch.c_str()))) {
    std::fprintf(stderr, "vmorph: process file \"%s\" not found\n", options.batch.c_str());
  } else {
    startMainLoop(imagePath);
    status = runBatch(options.batch.c_str(), options.program.c_str());
  }
  // The Quit tear-down without its question and without the configuration.
  imageModified = false;
  destroyUndoImage();
  if (maskImage) destroyImage(maskImage);
  maskImage = nullptr;
  maskMode = MaskOff;
  freeAllImages();
  freeDesktop();
  shutMouse();
  restoreTextMode(startTextMode);
  stopBackingStorage();
  pc::machine().exitProcess(status);
}
