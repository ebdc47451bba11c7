#include <cstdint>
#include <ctime>

#include "platform/clock.h"
#include "platform/fd_wait.h"

namespace tallyon {

std::int64_t SystemClock::Ticks() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // 1193182 / 65536 ticks per second.
  std::int64_t timer_counts = static_cast<std::int64_t>(now.tv_sec) * 1193182 +
                              static_cast<std::int64_t>(now.tv_nsec) * 1193182 / 1000000000;
  return timer_counts / 65536;
}

std::int64_t SystemClock::Millis() { return MonotonicMillis(); }

ClockTime SystemClock::Time() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  ClockTime t;
  t.hour = static_cast<std::uint16_t>(local.tm_hour);
  t.minute = static_cast<std::uint16_t>(local.tm_min);
  t.second = static_cast<std::uint16_t>(local.tm_sec);
  t.hundredths = static_cast<std::uint16_t>(now.tv_nsec / 10000000);
  return t;
}

CalendarDate SystemClock::Date() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  CalendarDate d;
  d.year = static_cast<std::uint16_t>(local.tm_year + 1900);
  d.month = static_cast<std::uint16_t>(local.tm_mon + 1);
  d.day = static_cast<std::uint16_t>(local.tm_mday);
  d.day_of_week = static_cast<std::uint16_t>(local.tm_wday);
  return d;
}

void SystemClock::Delay(int ms) { WaitMillis(ms); }

std::int64_t MonotonicMillis() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void WaitMillis(int ms) {
  if (ms <= 0) return;
  const std::int64_t end = MonotonicMillis() + ms;
  for (std::int64_t left = ms; left > 0; left = end - MonotonicMillis()) {
    WaitForEvents({}, static_cast<int>(left), SignalWake::kIgnored);
  }
}

}  // namespace tallyon
