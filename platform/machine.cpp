// The emulated PC: builds every device from the host options and keeps the current machine, the
// one the program's interrupt calls reach.
#include "platform/machine.h"

#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/dos_files.h"
#include "platform/dos_memory.h"
#include "platform/ems.h"
#include "platform/frontend.h"
#include "platform/input_script.h"
#include "platform/keyboard.h"
#include "platform/mouse.h"
#include "platform/printer_port.h"
#include "platform/scanner_device.h"
#include "platform/video_adapter.h"
#include "platform/xms.h"

namespace pc {

namespace {

Machine* currentMachine = nullptr;

constexpr uint32_t kEquipmentWord = 0x410;  // BIOS data area: installed hardware
constexpr uint16_t kEscKeyWord = 0x011B;     // scan code 01h, character 1Bh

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
  mouse_ = std::make_unique<MouseDriver>(*this);
  keyboard_ = std::make_unique<Keyboard>(*this);
  if (!options_.scanner.empty()) {
    std::string error;
    scanner_ = makeScannerDevice(options_.scanner, int(options_.scannerKind), error);
    if (scanner_) dos_->setCharDevice("HPSCAN", scanner_.get());
  }
  // Bit 0: diskette drives present (one, A:); bits 4-5 = 00: an EGA/VGA-class display.
  uint8_t* equipment = memory_->linear(kEquipmentWord);
  equipment[0] = 0x01;
  equipment[1] = 0x00;
  // LPT1's base in the BIOS data area, 0 when no printer is configured.
  printer_ = std::make_unique<PrinterPort>(options_.printer);
  const uint16_t lpt1 = printer_->present() ? Lpt1Base : 0;
  uint8_t* ports = memory_->linear(Lpt1BiosWord);
  ports[0] = uint8_t(lpt1 & 0xFF);
  ports[1] = uint8_t(lpt1 >> 8);
  if (lpt1) equipment[1] = 0x40;  // bits 14-15: one parallel port
}

Machine::~Machine() {
  if (scanner_) dos_->setCharDevice("HPSCAN", nullptr);
  if (currentMachine == this) currentMachine = nullptr;
}

void Machine::attachFrontend(std::unique_ptr<Frontend> frontend) { frontend_ = std::move(frontend); }

void Machine::attachScript(std::unique_ptr<InputScript> script) {
  script_ = std::move(script);
  scriptRunning_ = script_ != nullptr;
}

bool Machine::inputCanArrive() const {
  return !quitRequested_ && (scriptRunning_ || (frontend_ && frontend_->interactive()));
}

void Machine::requestQuit() {
  // One click may come as two host events; it is one request and one Esc.
  if (quitRequested_) return;
  quitRequested_ = true;
  keyboard_->keyPressed(kEscKeyWord);
}

void Machine::pollHost(HostPoll kind) {
  if (polling_) return;
  polling_ = true;
  if (kind != HostPoll::Wait) clock_->pollTick();
  // A read waiting for a key must not spin the host's processor.
  if (kind == HostPoll::KeyWait && !clock_->isVirtual()) clock_->wait(1);
  if (frontend_) frontend_->pump(*this);
  if (kind == HostPoll::Mouse && frontend_ && !clock_->isVirtual()) restWhileIdle();
  // Mouse polls and key reads take the next script line; a keyboard check takes it only when
  // it is a key or a shot, so that a long command, which checks only for Esc, can be reached,
  // and only once the keys typed so far have been read: a check that found a key waiting must
  // not pile the next ones behind it, where the program's flush of the keyboard would drop them.
  const bool take = kind == HostPoll::Mouse || kind == HostPoll::KeyWait ||
                    (kind == HostPoll::Keys && script_ && script_->nextTakenAtKeyCheck() && keyboard_->bufferEmpty());
  if (scriptRunning_ && take) {
    int status = script_->step(*this);
    if (status >= 0) {
      if (!script_->message().empty()) std::fprintf(stderr, "vmorph: %s\n", script_->message().c_str());
      polling_ = false;
      exitProcess(status);
    }
  }
  mouse_->deliverEvents();
  polling_ = false;
}

// A program waiting for the user polls the mouse back to back, as it would on DOS, which would
// hold one of the host's cores at full load for as long as the window is open. Once nothing has
// moved, been pressed or typed for a while, a poll that follows the last one at once rests a
// millisecond; a loop that does work between its polls, or any input, is never slowed.
void Machine::restWhileIdle() {
  constexpr uint64_t kQuietUs = 250000, kBackToBackUs = 2000;
  const uint64_t now = clock_->micros();
  const bool moved = mouse_->x() != idleMouseX_ || mouse_->y() != idleMouseY_ || mouse_->buttons() != idleButtons_;
  if (moved || !keyboard_->bufferEmpty() || scriptRunning_) {
    idleMouseX_ = mouse_->x();
    idleMouseY_ = mouse_->y();
    idleButtons_ = mouse_->buttons();
    lastActivityUs_ = now;
  } else if (now - lastActivityUs_ > kQuietUs && now - lastMousePollUs_ < kBackToBackUs) {
    clock_->wait(1);
  }
  lastMousePollUs_ = clock_->micros();
}

// Host time is slept in short slices so that the window stays alive during long delays.
void Machine::waitMs(uint32_t ms) {
  if (clock_->isVirtual()) {
    clock_->wait(ms);
    pollHost(HostPoll::Wait);
    return;
  }
  while (ms > 0) {
    uint32_t slice = ms < 10 ? ms : 10;
    clock_->wait(slice);
    ms -= slice;
    pollHost(HostPoll::Wait);
  }
}

void Machine::exitProcess(int status) {
  if (frontend_) frontend_->shutdown();
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

bool quitRequested() { return currentMachine && currentMachine->quitRequested(); }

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
