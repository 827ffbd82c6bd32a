// The PC's clock. Host mode: a steady clock for the milliseconds and the local wall clock for the
// time of day. Virtual mode: a counter that only the program's own polls, waits and reads move.
#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace pc {

namespace {

constexpr uint64_t kUsPerDay = 86400ull * 1000000ull;
constexpr uint64_t kVirtualStartOfDayUs = 12ull * 3600ull * 1000000ull;  // 12:00:00

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = unsigned(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

int64_t daysSince1980(int y, unsigned m, unsigned d) { return daysFromCivil(y, m, d) - daysFromCivil(1980, 1, 1); }

uint64_t steadyUs() {
  using namespace std::chrono;
  return uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

Clock::Clock(bool isVirtual) : virtual_(isVirtual) {
  if (virtual_) return;
  hostStartUs_ = steadyUs();
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  uint64_t subUs = uint64_t(duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000);
  hostStartOfDayUs_ = (uint64_t(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) * 1000000ull + subUs;
  int64_t day = daysSince1980(local.tm_year + 1900, unsigned(local.tm_mon + 1), unsigned(local.tm_mday));
  hostStartDay_ = day > 0 ? uint32_t(day) : 0;
}

uint64_t Clock::micros() {
  if (virtual_) {
    virtualUs_ += kReadStepUs;
    return virtualUs_;
  }
  return steadyUs() - hostStartUs_;
}

uint32_t Clock::millis() { return uint32_t(micros() / 1000); }

void Clock::wait(uint32_t ms) {
  if (virtual_) {
    virtualUs_ += uint64_t(ms) * 1000;
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void Clock::pollTick() {
  if (virtual_) virtualUs_ += 1000;
}

// The time of day runs on from the start on the same base as micros(), so the two agree and the
// day rolls over at midnight.
uint32_t Clock::hundredthsOfDay() {
  uint64_t base = virtual_ ? kVirtualStartOfDayUs : hostStartOfDayUs_;
  return uint32_t(((base + micros()) % kUsPerDay) / 10000);
}

uint32_t Clock::biosTicks() {
  // 1193180 / 65536 ticks per second, counted from midnight.
  uint64_t us = uint64_t(hundredthsOfDay()) * 10000;
  return uint32_t(us * 1193180ull / 65536ull / 1000000ull);
}

uint32_t Clock::dayNumber() {
  uint64_t base = virtual_ ? kVirtualStartOfDayUs : hostStartOfDayUs_;
  uint32_t start = virtual_ ? uint32_t(daysSince1980(2026, 1, 1)) : hostStartDay_;
  return start + uint32_t((base + micros()) / kUsPerDay);
}

}  // namespace pc
