// What shows the emulated PC to the user and feeds it the host's input: the SDL window or the
// headless stand-in. The machine pumps its frontend whenever the program polls the mouse or the
// keyboard or waits; host events reach the devices only through their host notifications.
#pragma once
#include <memory>
#include <string>

namespace pc {

class Machine;

class Frontend {
 public:
  virtual ~Frontend() = default;
  // Takes the host's pending events into the devices and redraws when one is due.
  virtual void pump(Machine& machine) = 0;
  // True when a person can still type or click (a window); false headless.
  virtual bool interactive() const = 0;
  // Leaves the host display before the process ends.
  virtual void shutdown() {}
};

// The headless frontend: no host input, nothing to show; screenshots come from the input script.
class HeadlessFrontend : public Frontend {
 public:
  void pump(Machine&) override {}
  bool interactive() const override { return false; }
};

// Chooses and attaches the frontend the host options ask for (headless, or the window) and the
// input script of --script. Returns 0 when the program can start; otherwise the process's exit
// status after a message on the console (1: no display available; 2: the script unreadable).
int startFrontend(Machine& machine);

}  // namespace pc
