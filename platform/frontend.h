// What shows the emulated PC to the user and feeds it the host's input: the SDL window or the
// headless stand-in. The machine pumps its frontend whenever the program polls the mouse or the
// keyboard or waits; host events reach the devices only through their host notifications.
#pragma once
#include <cstdint>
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
  // The program put the mouse at screen pixel (x, y) (INT 33h function 0004h). A window moves
  // the host pointer there, so that it and the program's cursor stay one on the other.
  virtual void pointerPlaced(int x, int y) {
    (void)x;
    (void)y;
  }
  // A key word the input script types. True when the frontend takes it itself, as it takes the
  // same host key (the window's F11, Alt+Enter and F12): it then never reaches the program.
  virtual bool scriptKey(uint16_t code) {
    (void)code;
    return false;
  }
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
