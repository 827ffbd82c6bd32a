// The host entry of vmorph: takes the host options off the command line, builds the emulated PC
// and hands the remaining arguments to the program's own start-up, as DOS would.
#include <cstdio>
#include <string>
#include <vector>

#include "core/startup.h"
#include "platform/frontend.h"
#include "platform/host_options.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  pc::HostOptions options;
  std::string error;
  if (!pc::parseHostOptions(args, pc::hostEnvironment(), options, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(pc::hostOptionsHelp().c_str(), stdout);
    return 0;
  }
  pc::Machine machine(options);
  pc::setMachine(&machine);
  if (int status = pc::startFrontend(machine)) return status;  // no display, or no script
  int started = programEntry(args);
  pc::setMachine(nullptr);
  return started ? 0 : 1;  // a start-up that failed ends with status 1
}
