// Host options: the "--" arguments (and their VISTAMORPH_* environment variables) that set up the
// emulated PC and its frontends. They are removed before the program sees its command line.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace pc {

struct HostOptions {
  bool headless = false;
  std::string script;           // --script=FILE
  std::string batch;            // --batch=FILE
  std::string program;          // --program=NAME
  int scale = 0;                // --scale=N, 0: the largest that fits
  bool fullscreen = false;      // --fullscreen
  std::string adapter = "gd5426";  // --adapter=NAME
  unsigned xmsKb = 65535;       // --xms-kb=N
  unsigned emsKb = 0;           // --ems-kb=N
  unsigned dosKb = 520;         // --dos-kb=N: free conventional memory at start
  std::map<char, std::string> drives;  // --drive=L:PATH (repeatable)
  std::string printer;          // --printer=SINK
  std::string scanner;          // --scanner=BACKEND: image:PATH or sane:DEVICE
  unsigned scannerKind = 2;     // --scanner-kind=N: the scanner model it answers as, 1..4
  std::string home;             // --home=DIR: the program directory
  bool help = false;            // --help
};

// Parses and removes every "--" argument of args (args[0] is the program path and is kept).
// Values not given on the command line come from the environment (VISTAMORPH_XMS_KB=N, ...;
// VISTAMORPH_HEADLESS=1 for the switches). On an unknown option or a bad value returns false
// with a console message in `error`.
bool parseHostOptions(std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                      HostOptions& out, std::string& error);

// The text of --help.
std::string hostOptionsHelp();

// The host environment as a map (for parseHostOptions and the DOS environment).
std::map<std::string, std::string> hostEnvironment();

}  // namespace pc
