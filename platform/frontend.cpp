// Attaching the frontend the host options ask for: headless (also for batch runs) or the SDL
// window, and the input script of --script in either.
#include "platform/frontend.h"

#include <cstdio>

#include "platform/input_script.h"
#include "platform/machine.h"
#include "platform/sdl_window.h"

namespace pc {

int startFrontend(Machine& machine) {
  const HostOptions& o = machine.options();
  if (!o.script.empty()) {
    std::unique_ptr<InputScript> script;
    std::string error;
    if (!InputScript::load(o.script, script, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 2;
    }
    machine.attachScript(std::move(script));
  }
  if (o.headless || !o.batch.empty()) {
    machine.attachFrontend(std::make_unique<HeadlessFrontend>());
    return 0;
  }
  std::string error;
  std::unique_ptr<Frontend> window = openSdlWindow(machine, error);
  if (!window) {
    std::fprintf(stderr, "vmorph: no display available (%s); run with --headless to work without a window\n",
                 error.c_str());
    return 1;
  }
  machine.attachFrontend(std::move(window));
  return 0;
}

}  // namespace pc
