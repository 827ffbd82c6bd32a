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
#include "store/backing_storage.h"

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

void printNotice(const std::string& text) {
  char head[128];
  std::snprintf(head, sizeof head, "%s (%s) :\n\n", kProductTitle, kVersionText);
  pc::consoleWrite(head + text + "\n");
}

bool askYesNo(const std::string& question) {
  pc::consoleWrite(question + "\nHit \"Y\" or ESC");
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

namespace {

// The DOS name of the program file: the executable's folder seen as a DOS directory.
std::string programFileName(const std::string& hostArg0) {
  pc::DosServices& dos = pc::machine().dos();
  std::string hostDir = pc::machine().options().home;
  std::string exe = hostArg0;
  size_t slash = exe.find_last_of('/');
  std::string exeName = slash == std::string::npos ? exe : exe.substr(slash + 1);
  if (hostDir.empty()) hostDir = slash == std::string::npos ? "." : exe.substr(0, slash + 1);
  if (hostDir.back() != '/') hostDir += '/';
  std::string dosDir;
  if (!dos.fullPath(hostDir + ".", dosDir)) dosDir = "C:\\";
  if (dosDir.back() != '\\') dosDir += '\\';
  for (auto& c : exeName) c = char(std::toupper(static_cast<unsigned char>(c)));
  return dosDir + exeName + ".EXE";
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

int programEntry(std::vector<std::string>& args) {
  pc::DosServices& dos = pc::machine().dos();
  deriveProgramNames(programFileName(args.empty() ? std::string("vmorph") : args[0]));

  std::string options;
  if (dos.getEnv("VISTAMORPH", options)) {
    inHouse = containsWord(options, "INHOUSE");
    noStop = containsWord(options, "NOSTOP");
  }
  if (!checkConventionalMemory()) return 0;

  ExtendedChoice choice = chooseExtendedMemory();
  if (!prepareTemporarySpace()) return 0;
  if (choice.keptKb < kMinExtendedKb) {
    disableExtendedMemory();
    printNotice("Less than 500k of XMS or EMS available");
    if (!askYesNo("Do you wish to run on temporary disk alone ?")) return 0;
  }
  if (tempFreeKb() < 1024) {
    printNotice("Less than 1 meg of temporary disk space available");
    pc::consoleWrite("using " + tempDir + " for temporary file space\n");
    if (!askYesNo("Do you wish to continue ?")) return 0;
  }

  // The graphics display and the desktop are not built yet: the console phase ends here.
  pc::consoleWrite(std::string(kProductTitle) + " " + kVersionText + ": program directory " + programDir +
                   ", temporary files in " + tempDir +
                   (xmsInUse ? ", images in XMS" : emsInUse ? ", images in EMS" : ", images on disk") +
                   ".\nThe graphics display is not available in this build yet.\n");
  stopBackingStorage();
  return 1;
}
