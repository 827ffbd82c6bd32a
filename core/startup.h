// The program's entry after the host options are gone: the command line as DOS passes it.
#pragma once
#include <string>
#include <vector>

// Runs the program: 0 when start-up fails, 1 when the main loop returns (a normal run ends
// through the Quit command instead).
int programEntry(std::vector<std::string>& args);

struct StartupArguments {
  int mode = 1;            // the screen mode 1..7
  bool noVesa = false;     // "/nv" given
  std::string imagePath;   // the image to load at start, or empty
};
// The command-line passes: recognised words are blanked in args, as they are taken.
StartupArguments parseCommandLine(std::vector<std::string>& args);

void printNotice(const std::string& text);
// Every question of the start-up is one whose Yes lets the program go on; with
// consoleAnswersYes (batch runs) it is answered Yes without reading a key.
bool askYesNo(const std::string& question);
extern bool consoleAnswersYes;
void deriveProgramNames(const std::string& programFile);

extern std::string programDir;   // with its trailing backslash
extern std::string programName;  // at most 8 characters
extern std::string programPath;  // programDir + programName
extern bool inHouse;
extern bool noStop;
// The BIOS video mode the display start-up found (3 until then); Quit puts it back.
extern int startTextMode;
