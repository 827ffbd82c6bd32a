// The emulated PC: one Machine owns every device and the clock. The program reaches the current
// machine through pc::machine(), as a DOS program reaches its interrupts; tests make a fresh one
// per case with MachineScope.
#pragma once
#include <memory>

#include "platform/host_options.h"

namespace pc {

class Clock;
class DosMemory;
class DosServices;
class XmsDriver;
class EmsDriver;
class VideoAdapter;
class MouseDriver;
class Keyboard;
class Frontend;
class InputScript;
class PrinterPort;
class ScannerDevice;

// Why the program reaches the host: an INT 33h poll of the mouse (the input script takes a
// line), a look at the keyboard, a read that waits for a key (the script may take a line there
// too, so that nothing waits for ever), or a step of a program's own delay.
enum class HostPoll { Mouse, Keys, KeyWait, Wait };

class Machine {
 public:
  explicit Machine(const HostOptions& options = HostOptions{});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const HostOptions& options() const { return options_; }
  Clock& clock() { return *clock_; }
  DosMemory& memory() { return *memory_; }
  DosServices& dos() { return *dos_; }
  XmsDriver& xms() { return *xms_; }
  EmsDriver& ems() { return *ems_; }
  VideoAdapter& video() { return *video_; }
  MouseDriver& mouse() { return *mouse_; }
  Keyboard& keyboard() { return *keyboard_; }
  PrinterPort& printer() { return *printer_; }  // LPT1; without --printer it is not there

  // Host input and the window, at the points where a DOS program would let interrupts in: pumps
  // the frontend, plays the input script on mouse polls, runs the mouse handler for what moved.
  // Each poll but a delay step advances a virtual clock by 1 ms.
  void pollHost(HostPoll kind);
  // Lets `ms` milliseconds pass (exactly, on a virtual clock), pumping the host meanwhile.
  void waitMs(uint32_t ms);
  // False when no key or click can arrive any more (headless without a running script), and
  // while a close request waits for the main loop: reads that wait for input then give up
  // instead of hanging, and every open window is left as by Esc.
  bool inputCanArrive() const;

  // The window's close button: a request the main loop reads; it never ends the process. It
  // also types an Esc, so that a command that checks for Esc is aborted as by the key.
  void requestQuit();
  bool quitRequested() const { return quitRequested_; }
  bool takeQuitRequest() {
    bool q = quitRequested_;
    quitRequested_ = false;
    return q;
  }

  void attachFrontend(std::unique_ptr<Frontend> frontend);
  void attachScript(std::unique_ptr<InputScript> script);
  Frontend* frontend() { return frontend_.get(); }
  // Ends the process with `status` (the input script's "exit" and its end), leaving the
  // frontend first. Temporary files go through the exit hooks of the DOS services.
  [[noreturn]] void exitProcess(int status);

 private:
  HostOptions options_;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<DosMemory> memory_;
  std::unique_ptr<DosServices> dos_;
  std::unique_ptr<XmsDriver> xms_;
  std::unique_ptr<EmsDriver> ems_;
  std::unique_ptr<VideoAdapter> video_;  // VideoAdapter(options.adapter)
  std::unique_ptr<MouseDriver> mouse_;
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<PrinterPort> printer_;
  std::unique_ptr<ScannerDevice> scanner_;  // "HPSCAN", only with a configured scanner
  std::unique_ptr<Frontend> frontend_;
  std::unique_ptr<InputScript> script_;
  bool scriptRunning_ = false;
  bool polling_ = false;  // pollHost is not re-entered from the mouse handler
  bool quitRequested_ = false;
  // What restWhileIdle last saw of the user, and when.
  void restWhileIdle();
  int idleMouseX_ = -1, idleMouseY_ = -1;
  uint16_t idleButtons_ = 0;
  uint64_t lastActivityUs_ = 0, lastMousePollUs_ = 0;
};

// The window's close-button request of the current machine (false without one).
bool quitRequested();

// The current machine. Calling it with none installed is a programming error (aborts).
Machine& machine();
bool hasMachine();
void setMachine(Machine* m);

// Installs a machine as the current one for its lifetime (restoring the previous one).
class MachineScope {
 public:
  explicit MachineScope(const HostOptions& options = HostOptions{});
  ~MachineScope();
  Machine& get() { return machine_; }

 private:
  Machine machine_;
  Machine* previous_;
};

}  // namespace pc
