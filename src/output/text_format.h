// Pure text formatting: real numbers, fields, the clock and the calendar as text.
#pragma once

#include <cstdint>

#include "base/pstring.h"
#include "platform/clock.h"

namespace tallyon {

extern const char* const kDayNames[7];     // 0 = Sunday
extern const char* const kMonthNames[13];  // 1..12; entry 0 empty

PString RealToText(double value, int width, int decimals);
PString FitLeft(std::string_view text, int width, char fill);
PString CentreText(std::string_view text, int width, char fill);
PString LeftPart(std::string_view text, int n);
PString TwoDigits(int n);
PString UpperText(std::string_view text);
// The clock and calendar as text, from a reading given by the caller.
PString TimeText(const ClockTime& time, char mode);
PString DateText(const CalendarDate& date, char mode);

}  // namespace tallyon
