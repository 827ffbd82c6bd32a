// The PC's clock: milliseconds since start and the time of day. Headless, the clock is virtual
// and deterministic: it advances 1 ms per input poll, exactly the time waited, and a small fixed
// step per read, so that no busy-wait on the time can stall.
#pragma once
#include <cstdint>

namespace pc {

class Clock {
 public:
  static constexpr uint32_t kReadStepUs = 50;  // virtual advance per read, in microseconds

  explicit Clock(bool isVirtual);
  bool isVirtual() const { return virtual_; }

  uint32_t millis();           // milliseconds since start (advances a virtual clock a little)
  uint64_t micros();           // the same in microseconds
  void wait(uint32_t ms);      // sleeps (host) or advances (virtual)
  void pollTick();             // an input poll: +1 ms when virtual
  // BIOS ticks since midnight (18.2 per second), as INT 1Ah returns.
  uint32_t biosTicks();
  // Time of day in hundredths of a second since midnight. The virtual clock starts at
  // 2026-01-01 12:00:00.
  uint32_t hundredthsOfDay();
  // Days since 1980-01-01 of the current date.
  uint32_t dayNumber();

 private:
  bool virtual_;
  uint64_t virtualUs_ = 0;
  uint64_t hostStartUs_ = 0;
  uint64_t hostStartOfDayUs_ = 0;  // host wall-clock time of day at start
  uint32_t hostStartDay_ = 0;
};

}  // namespace pc
