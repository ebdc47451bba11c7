#include "output/text_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace tallyon {

const char* const kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[13] = {"",        "January",  "February", "March",  "April",
                                     "May",     "June",     "July",     "August", "September",
                                     "October", "November", "December"};

namespace {

// Widths and counts arrive as bytes: anything outside 0..255 is taken to the nearest end.
std::size_t FieldWidth(int width) {
  return static_cast<std::size_t>(std::clamp(width, 0, static_cast<int>(kPStringMax)));
}

char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

PString Digits(unsigned n) { return std::to_string(n); }

PString DayName(const CalendarDate& date) {
  return date.day_of_week < 7 ? kDayNames[date.day_of_week] : "";
}

PString MonthName(const CalendarDate& date) {
  return (date.month >= 1 && date.month <= 12) ? kMonthNames[date.month] : "";
}

// True when `value` lies exactly half-way between two texts of `places` decimals. The
// text with 25 more digits shows it: a value that is not a tie differs from one within
// about 17 significant digits.
bool IsHalfWay(double value, int places) {
  char buffer[400];
  int n = std::snprintf(buffer, sizeof buffer, "%.*f", places + 25, std::fabs(value));
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) return false;
  std::string_view digits(buffer, static_cast<std::size_t>(n));
  std::size_t point = digits.find('.');
  if (point == std::string_view::npos) return false;
  std::string_view tail = digits.substr(point + 1 + static_cast<std::size_t>(places));
  return tail.front() == '5' && tail.find_first_not_of('0', 1) == std::string_view::npos;
}

// The value with `places` decimals, correctly rounded, cut to 255 characters.
PString FormatFixed(double value, int places) {
  char buffer[400];
  int needed = std::snprintf(buffer, sizeof buffer, "%.*f", places, value);
  if (needed < 0) return PString();
  if (static_cast<std::size_t>(needed) < sizeof buffer) return CutCopy(buffer);
  // A huge value: only its first 255 characters are kept anyway.
  std::string big(static_cast<std::size_t>(needed) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", places, value);
  big.resize(static_cast<std::size_t>(needed));
  return CutCopy(big);
}

}  // namespace

PString RealToText(double value, int width, int decimals) {
  // Decimals beyond what a double carries add only zeros; the cap keeps the text short.
  const int places = std::clamp(decimals, 0, 60);
  // Half-way values round away from zero (2.5 gives 3), as a person reads "nearest".
  if (std::isfinite(value) && IsHalfWay(value, places)) {
    value = std::nextafter(value, value > 0 ? HUGE_VAL : -HUGE_VAL);
  }
  PString out = FormatFixed(value, places);
  // A value that rounds to zero shows no minus sign.
  if (std::isfinite(value) && !out.empty() && out.front() == '-' &&
      out.find_first_of("123456789") == PString::npos) {
    out.erase(out.begin());
  }
  const std::size_t w = FieldWidth(width);
  if (out.size() < w) out.insert(0, w - out.size(), ' ');
  return out;
}

PString FitLeft(std::string_view text, int width, char fill) {
  const std::size_t w = FieldWidth(width);
  PString out(text.substr(0, std::min(text.size(), w)));
  out.append(w - out.size(), fill);
  return out;
}

PString CentreText(std::string_view text, int width, char fill) {
  const std::size_t w = FieldWidth(width);
  const std::size_t n = text.size();
  PString out(w, fill);
  if (n <= w) {
    out.replace((w - n) / 2, n, text);
  } else {
    out.assign(text.substr((n - w) / 2, w));
  }
  return out;
}

PString LeftPart(std::string_view text, int n) {
  return PString(text.substr(0, std::min(text.size(), FieldWidth(n))));
}

PString TwoDigits(int n) {
  PString out = std::to_string(n);
  if (out.size() == 1) out.insert(out.begin(), '0');
  return out;
}

PString UpperText(std::string_view text) {
  PString out = CutCopy(text);
  for (char& c : out) c = UpperChar(c);
  return out;
}

PString TimeText(const ClockTime& time, char mode) {
  const PString rest = ":" + TwoDigits(time.minute) + ":" + TwoDigits(time.second);
  if (UpperChar(mode) != 'U') return Digits(time.hour) + rest;
  if (time.hour > 12) {
    PString hour = Digits(time.hour - 12u);
    if (hour.size() == 1) hour.insert(hour.begin(), ' ');
    return hour + rest + " p.m.";
  }
  return Digits(time.hour) + rest + (time.hour == 12 ? " p.m." : " a.m.");
}

PString DateText(const CalendarDate& date, char mode) {
  const PString month = TwoDigits(date.month);
  const PString day = TwoDigits(date.day);
  const PString short_year = TwoDigits(date.year % 100);
  switch (UpperChar(mode)) {
    case 'L':
      return DayName(date) + " " + MonthName(date) + " " + Digits(date.day) + ", " +
             Digits(date.year);
    case 'M':
      return LeftPart(DayName(date), 3) + " " + Digits(date.year) + "-" + month + "-" + day;
    case 'U':
      return month + "/" + day + "/" + short_year;
    default:
      return short_year + "-" + month + "-" + day;
  }
}

}  // namespace tallyon
