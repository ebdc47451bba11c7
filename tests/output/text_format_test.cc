/*
 * Checks the functions that turn numbers, times and dates into text and that fit text into fields
 * of a given width. Most tests run a table of cases through one loop and print the failing input.
 * They share no state: times and dates are passed in as plain values, so no clock is needed.
 */
#include "output/text_format.h"

#include <gtest/gtest.h>

namespace tallyon {
namespace {

TEST(RealToTextTest, RoundsToTheNearestAndPadsLeft) {
  struct Case { double value; int width; int decimals; const char* text; };
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. A value that rounds to zero loses
  // its sign, a width smaller than the text never cuts it, and a negative number of decimals
  // counts as 0.
  const Case cases[] = {
      {3.14159, 0, 2, "3.14"},   {3.14159, 8, 3, "   3.142"}, {2.0, 6, 0, "     2"},
      {2.5, 0, 0, "3"},          {-2.5, 0, 0, "-3"},         {0.125, 0, 2, "0.13"},
      {1.005, 0, 2, "1.00"},  // just below the half-way point in binary
      {99.996, 0, 2, "100.00"},  {-0.004, 0, 2, "0.00"},     {-1.25, 7, 1, "   -1.3"},
      {1234.5, 2, 1, "1234.5"},  {0.0, 0, 0, "0"},           {7.0, 0, -3, "7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RealToText(c.value, c.width, c.decimals), c.text)
        << c.value << " w" << c.width << " d" << c.decimals;
  }
}

TEST(RealToTextTest, HugeValuesAreCutAt255) {
  // 1e300 has 301 digits before the point, so with 10 decimals the full text would be 312
  // characters long. Padding to a width of 400 meets the same limit.
  EXPECT_EQ(RealToText(1e300, 0, 10).size(), 255u);
  EXPECT_EQ(RealToText(1.0, 400, 0).size(), 255u);
}

TEST(FieldTest, FitLeftPadsOrCuts) {
  EXPECT_EQ(FitLeft("", 4, '.'), "....");
  EXPECT_EQ(FitLeft("ab", 5, ' '), "ab   ");
  EXPECT_EQ(FitLeft("abcdef", 3, ' '), "abc");
  EXPECT_EQ(FitLeft("abc", 0, ' '), "");
  EXPECT_EQ(FitLeft("abc", -1, ' '), "");
}

TEST(FieldTest, CentreTextPutsTheOddCharacterRight) {
  struct Case { const char* text; int width; const char* out; };
  // "abc" in 8 leaves 5 fill characters, 2 on the left and 3 on the right. Text that is too long
  // loses half the excess, rounded down, from its left: 10 characters in 4 drop 3 there, and 5 in
  // 4 drop none.
  const Case cases[] = {
      {"abc", 8, "--abc---"},      {"abcd", 8, "--abcd--"}, {"", 3, "---"},
      {"0123456789", 4, "3456"},   {"01234", 4, "0123"},    {"abc", 3, "abc"},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CentreText(c.text, c.width, '-'), c.out) << c.text << " in " << c.width;
  }
}

TEST(FieldTest, LeftPartTwoDigitsUpperText) {
  EXPECT_EQ(LeftPart("Tuesday", 3), "Tue");
  EXPECT_EQ(LeftPart("Tu", 3), "Tu");
  EXPECT_EQ(LeftPart("Tu", 0), "");
  EXPECT_EQ(TwoDigits(0), "00");
  EXPECT_EQ(TwoDigits(7), "07");
  EXPECT_EQ(TwoDigits(42), "42");
  // Only the letters a to z change; punctuation and the byte 82h stay as they are.
  EXPECT_EQ(UpperText("abc xyz@{1}\x82"), "ABC XYZ@{1}\x82");
}

TEST(TimeTextTest, TwelveAndTwentyFourHourModes) {
  struct Case { std::uint16_t h, m, s; const char* u; const char* e; };
  // In 12-hour mode 12 is taken off hours from 13 on, and the result is padded to two places, so
  // 14 gives " 2". Morning hours get no blank, and midnight stays 0.
  const Case cases[] = {
      {14, 5, 9, " 2:05:09 p.m.", "14:05:09"}, {9, 30, 0, "9:30:00 a.m.", "9:30:00"},
      {12, 0, 0, "12:00:00 p.m.", "12:00:00"}, {12, 30, 0, "12:30:00 p.m.", "12:30:00"},
      {0, 15, 0, "0:15:00 a.m.", "0:15:00"},   {0, 30, 0, "0:30:00 a.m.", "0:30:00"},
      {9, 5, 3, "9:05:03 a.m.", "9:05:03"},    {23, 59, 59, "11:59:59 p.m.", "23:59:59"},
      {13, 0, 0, " 1:00:00 p.m.", "13:00:00"}, {22, 1, 2, "10:01:02 p.m.", "22:01:02"},
  };
  for (const Case& c : cases) {
    ClockTime t{c.h, c.m, c.s, 0};
    EXPECT_EQ(TimeText(t, 'U'), c.u) << c.h << ":" << c.m;
    EXPECT_EQ(TimeText(t, 'u'), c.u) << c.h << ":" << c.m;
    EXPECT_EQ(TimeText(t, 'E'), c.e) << c.h << ":" << c.m;
    // A letter that is not a known mode gives the 24-hour form.
    EXPECT_EQ(TimeText(t, 'x'), c.e) << c.h << ":" << c.m;
  }
}

TEST(DateTextTest, EveryMode) {
  const CalendarDate tuesday{1995, 3, 7, 2};
  EXPECT_EQ(DateText(tuesday, 'L'), "Tuesday March 7, 1995");
  EXPECT_EQ(DateText(tuesday, 'l'), "Tuesday March 7, 1995");
  EXPECT_EQ(DateText(tuesday, 'M'), "Tue 1995-03-07");
  EXPECT_EQ(DateText(tuesday, 'm'), "Tue 1995-03-07");
  EXPECT_EQ(DateText(tuesday, 'U'), "03/07/95");
  EXPECT_EQ(DateText(tuesday, 'E'), "95-03-07");

  // A year and month that show the zero padding of "05", and an unknown mode that falls back to
  // the 'E' form.
  const CalendarDate later{2005, 12, 25, 0};
  EXPECT_EQ(DateText(later, 'L'), "Sunday December 25, 2005");
  EXPECT_EQ(DateText(later, 'M'), "Sun 2005-12-25");
  EXPECT_EQ(DateText(later, 'U'), "12/25/05");
  EXPECT_EQ(DateText(later, '?'), "05-12-25");
}

TEST(DateTextTest, NameTablesAreIndexedAsTheClockCounts) {
  EXPECT_STREQ(kDayNames[0], "Sunday");
  EXPECT_STREQ(kDayNames[6], "Saturday");
  // Months count from 1 and days from 0, so the two tables must not be indexed alike.
  EXPECT_STREQ(kMonthNames[1], "January");
  EXPECT_STREQ(kMonthNames[9], "September");
  EXPECT_STREQ(kMonthNames[12], "December");
}

}  // namespace
}  // namespace tallyon
