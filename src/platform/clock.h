// The door's sense of time: BIOS-style ticks for intervals, local time for the
// clock and the calendar, and delays that really pass.
#pragma once

#include <cstdint>

namespace tallyon {

// About 18.2 ticks a second, as the PC timer counted them.
inline constexpr std::int64_t kTicksPerDay = 1573040;

// seconds = (ticks + 9) * 92 / 1675, in integer arithmetic.
inline std::int64_t TicksToSeconds(std::int64_t ticks) { return (ticks + 9) * 92 / 1675; }
// ticks = seconds * 1675 / 92.
inline std::int64_t SecondsToTicks(std::int64_t seconds) { return seconds * 1675 / 92; }
// Milliseconds in a number of ticks (for waits that block in poll()).
inline std::int64_t TicksToMillis(std::int64_t ticks) { return ticks * 65536 * 1000 / 1193182; }
// Ticks in a number of milliseconds (a deadline in ticks from a time-out in ms).
inline std::int64_t MillisToTicks(std::int64_t ms) { return ms * 1193182 / 65536000; }
// Seconds as rates are figured from ticks: ticks / 18.2.
inline double TicksAsSeconds(std::int64_t ticks) { return static_cast<double>(ticks) / 18.2; }
// Milliseconds until TicksToSeconds of the ticks elapsed reaches `seconds` (0 when it
// has), at most a day: the wait that ends exactly at that whole second.
inline int MillisUntilSeconds(std::int64_t elapsed_ticks, std::int64_t seconds) {
  const std::int64_t due = (seconds * 1675 + 91) / 92 - 9;  // first tick count giving `seconds`
  const std::int64_t left = due - elapsed_ticks;
  if (left <= 0) return 0;
  const std::int64_t ms = (left * 65536 * 1000 + 1193181) / 1193182;  // rounded up
  return ms > 24 * 3600 * 1000 ? 24 * 3600 * 1000 : static_cast<int>(ms);
}

struct ClockTime {
  std::uint16_t hour = 0;  // 0..23
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t hundredths = 0;
};

struct CalendarDate {
  std::uint16_t year = 0;         // four digits
  std::uint16_t month = 0;        // 1..12
  std::uint16_t day = 0;          // 1..31
  std::uint16_t day_of_week = 0;  // 0 = Sunday
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Ticks since some fixed start; never runs backwards and does not wrap at midnight.
  virtual std::int64_t Ticks() = 0;
  // Milliseconds since some fixed start, from the same source as Ticks(): for the
  // timestamps finer than a tick.
  virtual std::int64_t Millis() = 0;
  virtual ClockTime Time() = 0;
  virtual CalendarDate Date() = 0;
  // Lets `ms` milliseconds pass (tones, the throw-out countdown).
  virtual void Delay(int ms) = 0;
};

// CLOCK_MONOTONIC ticks and the local time of the machine.
class SystemClock final : public Clock {
 public:
  std::int64_t Ticks() override;
  std::int64_t Millis() override;
  ClockTime Time() override;
  CalendarDate Date() override;
  void Delay(int ms) override;
};

// The system clock's own two primitives, for the platform's pieces that run below the
// door's Clock (a port's drain, the hang-up's pause, the shell's grace time): the
// monotonic milliseconds that SystemClock::Millis() gives, and the pause that
// SystemClock::Delay() makes, in poll(), never spinning; a signal cuts a pass of it
// short, not the wait.
std::int64_t MonotonicMillis();
void WaitMillis(int ms);

// Ticks since `start`, also when the count restarted at midnight in between.
inline std::int64_t TicksSince(Clock& clock, std::int64_t start) {
  std::int64_t elapsed = clock.Ticks() - start;
  if (elapsed < 0) elapsed += kTicksPerDay;
  return elapsed;
}

}  // namespace tallyon
