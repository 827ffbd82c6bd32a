// The emulated PC: builds every device from the host options and keeps the current machine, the
// one the program's interrupt calls reach.
#include "platform/machine.h"

#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/dos_files.h"
#include "platform/dos_memory.h"
#include "platform/ems.h"
#include "platform/video_adapter.h"
#include "platform/xms.h"

namespace pc {

namespace {

Machine* currentMachine = nullptr;

constexpr uint32_t kEquipmentWord = 0x410;  // BIOS data area: installed hardware

// The DOS environment is the host's, with what a DOS machine's start-up file would add: Linux
// hosts rarely set TMP or TEMP, so TEMP names the host's temporary folder unless the host names
// one itself. A TMP or TEMP set to the empty string counts as not set and adds nothing.
std::map<std::string, std::string> dosEnvironment() {
  std::map<std::string, std::string> env = hostEnvironment();
  bool named = false;
  for (const char* name : {"TMP", "TEMP"}) {
    auto it = env.find(name);
    if (it == env.end()) continue;
    named = true;
    if (it->second.empty()) env.erase(it);
  }
  if (!named) {
    auto dir = env.find("TMPDIR");
    env["TEMP"] = dir != env.end() && !dir->second.empty() ? dir->second : "/tmp";
  }
  return env;
}

}  // namespace

Machine::Machine(const HostOptions& options) : options_(options) {
  clock_ = std::make_unique<Clock>(options_.headless || !options_.batch.empty());
  memory_ = std::make_unique<DosMemory>(options_.dosKb);
  dos_ = std::make_unique<DosServices>(options_.drives, dosEnvironment(), *clock_);
  xms_ = std::make_unique<XmsDriver>(options_.xmsKb, *memory_);
  ems_ = std::make_unique<EmsDriver>(options_.emsKb, *memory_);
  video_ = std::make_unique<VideoAdapter>(options_.adapter);
  // Bit 0: diskette drives present (one, A:); bits 4-5 = 00: an EGA/VGA-class display.
  uint8_t* equipment = memory_->linear(kEquipmentWord);
  equipment[0] = 0x01;
  equipment[1] = 0x00;
}

Machine::~Machine() {
  if (currentMachine == this) currentMachine = nullptr;
}

Machine& machine() {
  if (!currentMachine) {
    std::fputs("vmorph: no machine installed\n", stderr);
    std::abort();
  }
  return *currentMachine;
}

bool hasMachine() { return currentMachine != nullptr; }

void setMachine(Machine* m) { currentMachine = m; }

MachineScope::MachineScope(const HostOptions& options) : machine_(options), previous_(currentMachine) {
  currentMachine = &machine_;
}

MachineScope::~MachineScope() { currentMachine = previous_; }

}  // namespace pc
