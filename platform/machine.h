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

 private:
  HostOptions options_;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<DosMemory> memory_;
  std::unique_ptr<DosServices> dos_;
  std::unique_ptr<XmsDriver> xms_;
  std::unique_ptr<EmsDriver> ems_;
  std::unique_ptr<VideoAdapter> video_;  // VideoAdapter(options.adapter)
};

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
