// Start-up: the program's own names, the command line, the environment, and the checks of
// conventional memory, extended or expanded memory and temporary space, all on the text console
// before the graphics start.
#include "core/startup.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/dos_memory.h"
#include "platform/machine.h"
#include "platform/program_dir.h"
#include "core/batch.h"
#include "core/main_loop.h"
#include "core/menu_file.h"
#include "core/progress_bar.h"
#include "display/input.h"
#include "display/screen_modes.h"
#include "store/backing_storage.h"
#include "store/error_code.h"
#include "ui/message_box.h"
#include "ui/text_window.h"

namespace {

const char* const kProductTitle = "Vistamorph";
const char* const kVersionText = "Version 2.15";
// Added to the free conventional memory in the messages, so that the figures are totals.
constexpr unsigned kResidentKb = 400;

std::string format(const char* fmt, unsigned a, unsigned b, const char* s = "") {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, fmt, a, b, s);
  return buffer;
}

bool containsWord(std::string value, const char* word) {
  for (auto& c : value) c = char(std::toupper(static_cast<unsigned char>(c)));
  return value.find(word) != std::string::npos;
}

}  // namespace

std::string programDir;
std::string programName;
std::string programPath;
bool inHouse = false;
bool noStop = false;
int startTextMode = 3;
bool consoleAnswersYes = false;

void printNotice(const std::string& text) {
  char head[128];
  std::snprintf(head, sizeof head, "%s (%s) :\n\n", kProductTitle, kVersionText);
  pc::consoleWrite(head + text + "\n");
}

bool askYesNo(const std::string& question) {
  pc::consoleWrite(question + "\nHit \"Y\" or ESC");
  if (consoleAnswersYes) {  // the question is shown with its answer, as if typed
    pc::consoleWrite(" Y\n");
    return true;
  }
  for (;;) {
    int key = pc::consoleReadKey();
    if (key == 'Y' || key == 'y' || key == 'N' || key == 'n' || key == 27) {
      pc::consoleWrite("\n");
      return key == 'Y' || key == 'y';
    }
  }
}

// programDir keeps its trailing backslash; programName is cut at its first dot.
void deriveProgramNames(const std::string& programFile) {
  size_t slash = programFile.find_last_of('\\');
  programDir = slash == std::string::npos ? std::string() : programFile.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? programFile : programFile.substr(slash + 1);
  if (slash == std::string::npos) {
    size_t colon = base.find(':');
    if (colon != std::string::npos) base = base.substr(colon + 1);
  }
  base = base.substr(0, 12);
  size_t dot = base.find('.');
  if (dot != std::string::npos) base = base.substr(0, dot);
  programName = base;
  programPath = programDir + programName;
}

StartupArguments parseCommandLine(std::vector<std::string>& args) {
  StartupArguments result;
  auto blank = [](std::string& word) { word.clear(); };
  // "/nv": the first occurrence only is taken and blanked.
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == "/nv" || args[i] == "/NV") {
      result.noVesa = true;
      blank(args[i]);
      break;
    }
  int width = 0;
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == "640" || args[i] == "800" || args[i] == "1024") {
      width = std::stoi(args[i]);  // the last width word wins
      blank(args[i]);
    }
  enum { Default, Depth32K, Depth16M } depth = Default;
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == "32K" || args[i] == "32k") {
      depth = Depth32K;
      blank(args[i]);
      break;
    }
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == "16M" || args[i] == "16m") {
      depth = Depth16M;
      blank(args[i]);
      break;
    }
  if (width != 320 && width != 640 && width != 800 && width != 1024) width = 640;
  switch (width) {
    case 320: result.mode = 6; break;
    case 640: result.mode = depth == Depth32K ? 4 : depth == Depth16M ? 7 : 1; break;
    case 800: result.mode = depth == Depth32K ? 5 : 2; break;
    default: result.mode = 3; break;
  }
  for (size_t i = 1; i < args.size(); ++i)
    if (!args[i].empty()) {
      result.imagePath = args[i];
      break;
    }
  return result;
}

namespace {

// The DOS name of the program file: the program directory seen as a DOS directory. False, with
// a console message, when there is no writable program directory or DOS cannot reach it (the
// menu would otherwise be looked for in a directory that is not the program's).
bool programFileName(const std::string& hostArg0, std::string& out) {
  pc::DosServices& dos = pc::machine().dos();
  std::string hostDir, error;
  if (!pc::programDirectory(pc::machine().options().home, hostDir, error)) {
    pc::consoleWrite(error + "\n");
    return false;
  }
  size_t slash = hostArg0.find_last_of('/');
  std::string exeName = slash == std::string::npos ? hostArg0 : hostArg0.substr(slash + 1);
  std::string dosDir;
  if (!dos.fullPath(hostDir + ".", dosDir) || dosDir.size() < 3 || dosDir[1] != ':') {
    pc::consoleWrite("vmorph: the program folder " + hostDir +
                     " cannot be reached as a DOS folder;\nchoose one on a drive with --home=DIR\n");
    return false;
  }
  if (dosDir.back() != '\\') dosDir += '\\';
  for (auto& c : exeName) c = char(std::toupper(static_cast<unsigned char>(c)));
  out = dosDir + exeName + ".EXE";
  return true;
}

// Conventional memory: false when start-up must stop.
bool checkConventionalMemory() {
  uint16_t paragraphs = pc::machine().memory().largestFreeBlock();
  unsigned freeKb = paragraphs / 64;
  if (freeKb < 92 && !noStop) {
    printNotice(format("Only %uK DOS memory available (%uK required) - %s cannot start",
                       kResidentKb + freeKb, 492, kProductTitle));
    return false;
  }
  if (freeKb < 122 && !inHouse && !noStop) {
    printNotice(format("Only %uK DOS memory available (%uK preferred)", kResidentKb + freeKb, 522));
    if (!askYesNo("Functions may not be available\nDo you wish continue ?")) return false;
  }
  return true;
}

// Starts the graphics display; on failure explains on the console why the mode cannot be set.
bool startDisplay(int mode) {
  const int fontHeight = mode == 6 ? 8 : 14;

  // The mode found at start comes back at Quit.
  if (const int previous = initDisplay(mode, fontHeight)) {
    startTextMode = previous;
    return true;
  }
  printNotice("Video error");
  if (errorCode != ErrGraphicsModeNotAvailable) {
    pc::consoleWrite(std::string(errorMessage(errorCode)) + "\n");
    return false;
  }
  if (vesaVersion >= 1 && vesaVersion <= 0x100)
    pc::consoleWrite("VESA is only supported from version 1.1\n");
  else if (vesaVersion >= 0x101 && displayChip != ChipVESA)
    pc::consoleWrite("This mode is not supported by this VESA implementation\n");
  else if (vesaVersion == 0)
    pc::consoleWrite("No VESA support installed\n");
  else
    pc::consoleWrite("Not using VESA by request\n");
  char line[160];
  std::snprintf(line, sizeof line, "Unable to run %s mode\n%s\nVGA chip is %s\n", screenModeName(mode),
                modeSetErrorText(), chipName());
  pc::consoleWrite(line);
  return false;
}

bool prepareTemporarySpace() {
  if (prepareTemp(programName.c_str(), 0)) return true;
  if (prepareTemp(programName.c_str(), 1)) {
    printNotice("No TMP or TEMP environment variable set");
    return askYesNo("Use local directory for temporary files ?");
  }
  printNotice("Invalid path in TMP or TEMP environment variable");
  if (prepareTemp(programName.c_str(), 3)) return askYesNo("Use local directory for temporary files ?");
  printNotice("Cannot allocate temporary file space");
  return false;
}

}  // namespace

namespace {

// Start-up steps 5 to 10: environment words, memory, extended memory and temporary space.
bool consoleChecks() {
  pc::DosServices& dos = pc::machine().dos();
  std::string options;
  if (dos.getEnv("VISTAMORPH", options)) {
    inHouse = containsWord(options, "INHOUSE");
    noStop = containsWord(options, "NOSTOP");
  }
  if (!checkConventionalMemory()) return false;

  ExtendedChoice choice = chooseExtendedMemory();
  if (!prepareTemporarySpace()) return false;
  if (choice.keptKb < kMinExtendedKb) {
    disableExtendedMemory();
    printNotice("Less than 500k of XMS or EMS available");
    if (!askYesNo("Do you wish to run on temporary disk alone ?")) return false;
  }
  if (tempFreeKb() < 1024) {
    printNotice("Less than 1 meg of temporary disk space available");
    pc::consoleWrite("using " + tempDir + " for temporary file space\n");
    if (!askYesNo("Do you wish to continue ?")) return false;
  }
  return true;
}

}  // namespace

int programEntry(std::vector<std::string>& args) {
  // A batch run was asked for by its user: every start-up question's Yes lets it go on, and
  // standard output stays free for the user's own use.
  const bool batch = !pc::machine().options().batch.empty();
  pc::consoleToStandardError(batch);
  consoleAnswersYes = batch;
  // A disk error in a DOS call fails the call; windows that can show the prompt install it.
  installErrorPrompt(nullptr);
  std::string programFile;
  if (!programFileName(args.empty() ? std::string("vmorph") : args[0], programFile)) return 0;
  deriveProgramNames(programFile);
  StartupArguments startup = parseCommandLine(args);
  if (startup.noVesa) vesaVersion = -1;

  const std::string menuPath = programPath + ".mnu";
  if (!loadMenuFile(menuPath)) {
    char line[160];
    std::snprintf(line, sizeof line, "Menu file %s not found\n", menuPath.c_str());
    pc::consoleWrite(line);
    return 0;
  }
  const int fontHeight = startup.mode == 6 ? 8 : 14;
  setMessageStyle(fontHeight, messageStyle.textColour, messageStyle.fillColour, messageStyle.buttonText,
                  messageStyle.buttonFill);
  if (!consoleChecks()) {
    freeMenuFile();
    return 0;
  }
  if (!startDisplay(startup.mode)) {
    freeMenuFile();
    return 0;
  }
  installProgressBarHooks();
  menuTextOut();
  setCursorPosition(displayGeometry.width / 2, displayGeometry.height / 4);
  if (!pc::machine().options().batch.empty()) batchMode(startup.imagePath.c_str());
  mainLoop(programName.c_str(), startup.imagePath.c_str());
  stopBackingStorage();
  return 1;
}

