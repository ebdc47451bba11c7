/*
 * Feeds canned terminal replies to ReadProbeAnswer and checks the verdict and the first cursor
 * position it reports. Each row of the table is one complete reply string read in a single call,
 * so the cases share no state.
 */
#include "session/caller_charset.h"

#include <gtest/gtest.h>

namespace tallyon {
namespace {

using Verdict = ProbeAnswer::Verdict;

TEST(ProbeAnswerTest, TheColumnsMovedTellTheCharset) {
  struct Case {
    const char* name;
    const char* replies;
    Verdict verdict;
    bool first;
    int row, column;
  };
  // After a first report at 5;10, one at 5;11 is one column on and means UTF-8, while 5;12 is two
  // columns on and means CP437. A move to the next row, from 5;80 to 6;2, counts as CP437 too.
  const Case cases[] = {
      {"nothing yet", "", Verdict::kPending, false, 0, 0},
      {"first only", "\x1b[5;10R", Verdict::kPending, true, 5, 10},
      {"one column: UTF-8", "\x1b[5;10R\x1b[5;11R", Verdict::kUtf8, true, 5, 10},
      {"two columns: CP437", "\x1b[5;10R\x1b[5;12R", Verdict::kCp437, true, 5, 10},
      {"wrapped to the next row", "\x1b[5;80R\x1b[6;2R", Verdict::kCp437, true, 5, 80},
      {"keys and noise around", "x\x1b[A\x1b[12;1Ry\x1b[12;2R", Verdict::kUtf8, true, 12, 1},
      {"not a report", "\x1b[5;10H\x1b[;R", Verdict::kPending, false, 0, 0},
      {"split report", "\x1b[1;1R\x1b[1;", Verdict::kPending, true, 1, 1},
  };
  for (const Case& c : cases) {
    ProbeAnswer answer = ReadProbeAnswer(c.replies);
    EXPECT_EQ(answer.verdict, c.verdict) << c.name;
    EXPECT_EQ(answer.have_first, c.first) << c.name;
    EXPECT_EQ(answer.row, c.row) << c.name;
    EXPECT_EQ(answer.column, c.column) << c.name;
  }
}

}  // namespace
}  // namespace tallyon
