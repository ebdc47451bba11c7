#include "output/colour_codes.h"

#include <gtest/gtest.h>

#include <string>

#include "session/node_records.h"

namespace tallyon {
namespace {

// Host colour strings that show where they were inserted; the third holds codes of
// both kinds, which must not be translated a second time.
NodeConfig HostColours() {
  NodeConfig config;
  config.SetColourText(NodeConfig::kHostColour1, "<H1>");
  config.SetColourText(NodeConfig::kHostColour2, "<H2>");
  config.SetColourText(NodeConfig::kHostColour3, "|07@X07");
  config.SetColourText(NodeConfig::kHostColour4, "\x1b[1;33m");
  return config;
}

struct Case {
  const char* text;
  const char* on;   // with Ansi on
  const char* off;  // with Ansi off
};

void CheckPasses(void (*pass)(PString&, bool, const NodeConfig&), const Case* begin,
                 const Case* end) {
  const NodeConfig config = HostColours();
  for (const Case* c = begin; c != end; ++c) {
    PString on = c->text;
    pass(on, true, config);
    EXPECT_EQ(on, c->on) << "Ansi on: " << c->text;
    PString off = c->text;
    pass(off, false, config);
    EXPECT_EQ(off, c->off) << "Ansi off: " << c->text;
  }
}

TEST(AnsiColourTest, ForegroundAndBackgroundParameters) {
  EXPECT_EQ(AnsiForeground(0), "\x1b[0;30");
  EXPECT_EQ(AnsiForeground(7), "\x1b[0;37");
  EXPECT_EQ(AnsiForeground(9), "\x1b[0;1;34");
  EXPECT_EQ(AnsiForeground(14), "\x1b[0;1;33");
  EXPECT_EQ(AnsiForeground(128), "\x1b[5;30");
  EXPECT_EQ(AnsiForeground(137), "\x1b[5;1;34");
  EXPECT_EQ(AnsiBackground(4, false), "\x1b[41");
  EXPECT_EQ(AnsiBackground(6, true), ";43");
  EXPECT_EQ(AnsiBackground(0, true), ";40");
}

TEST(PipeCodesTest, EveryRangeValidOrNot) {
  const Case cases[] = {
      // 0-15: foreground with a reset first.
      {"|00", "\x1b[0;30m", ""},
      {"|07", "\x1b[0;37m", ""},
      {"|08", "\x1b[0;1;30m", ""},
      {"|15", "\x1b[0;1;37m", ""},
      // 16-19: nothing.
      {"a|16b|19c", "abc", "abc"},
      // 20-35: blinking foreground, no reset.
      {"|20", "\x1b[5;30m", ""},
      {"|27", "\x1b[5;37m", ""},
      {"|29", "\x1b[5;1;34m", ""},
      {"|35", "\x1b[5;1;37m", ""},
      // 36-39, 48-50, 55-59: nothing.
      {"|36|39|48|50|55|59", "", ""},
      // 40-47: background only.
      {"|40", "\x1b[40m", ""},
      {"|44", "\x1b[41m", ""},
      {"|47", "\x1b[47m", ""},
      // 51-54: the host's strings, not translated again.
      {"|51|52", "<H1><H2>", ""},
      {"|53", "|07@X07", ""},
      {"|54x", "\x1b[1;33mx", "x"},
      // Not codes: kept as written.
      {"|60|99", "|60|99", "|60|99"},
      {"|a1|1x|-1", "|a1|1x|-1", "|a1|1x|-1"},
      {"end|", "end|", "end|"},
      {"end|1", "end|1", "end|1"},
      {"||07", "|\x1b[0;37m", "|"},
      {"|||", "|||", "|||"},
      // Text around and between codes.
      {"|07word", "\x1b[0;37mword", "word"},
      {"a|07b|15c", "a\x1b[0;37mb\x1b[0;1;37mc", "abc"},
      {"no codes here", "no codes here", "no codes here"},
      {"", "", ""},
  };
  CheckPasses(TranslatePipeCodes, std::begin(cases), std::end(cases));
}

TEST(AtCodesTest, EveryRowKindValidOrNot) {
  const Case cases[] = {
      // Row 0: reset, then the foreground.
      {"@X00", "\x1b[0m\x1b[0;30m", ""},
      {"@X07", "\x1b[0m\x1b[0;37m", ""},
      {"@X08", "\x1b[0m\x1b[1;30m", ""},
      {"@X0F", "\x1b[0m\x1b[1;37m", ""},
      // Rows 1 to 7: foreground 0-7 with a reset, 8 bright black, 9-F intensity kept.
      {"@X10", "\x1b[0;30;44m", ""},
      {"@X17", "\x1b[0;37;44m", ""},
      {"@X70", "\x1b[0;30;47m", ""},
      {"@X18", "\x1b[1;30;44m", ""},
      {"@X78", "\x1b[1;30;47m", ""},
      {"@X1F", "\x1b[37;44m", ""},
      {"@X4E", "\x1b[33;41m", ""},
      {"@X79", "\x1b[34;47m", ""},
      {"@X2A@X3B@X5C@X6D", "\x1b[32;42m\x1b[36;46m\x1b[31;45m\x1b[35;43m", ""},
      // Row 8: blinking; 89-8F are not bright.
      {"@X80", "\x1b[0;30m\x1b[5m", ""},
      {"@X87", "\x1b[0;37m\x1b[5m", ""},
      {"@X88", "\x1b[1;30m\x1b[5m", ""},
      {"@X8C", "\x1b[0;31m\x1b[5m", ""},
      {"@X8F", "\x1b[0;37m\x1b[5m", ""},
      // Row 9: the reset, the host's strings (not translated again), no entry.
      {"@X90", "\x1b[00m", ""},
      {"@X91@X92", "<H1><H2>", ""},
      {"@X93", "|07@X07", ""},
      {"@X94", "\x1b[1;33m", ""},
      {"ab@X95cd", "abcd", "abcd"},
      {"@X99@X9A@X9F", "", ""},
      // Lower-case x is the same code; a lower-case hex letter has no entry.
      {"@x07", "\x1b[0m\x1b[0;37m", ""},
      {"a@X0ab@X1fc", "abc", "abc"},
      // Not codes: kept as written.
      {"@XA0", "@XA0", "@XA0"},
      {"@Y07@X0G@X-1", "@Y07@X0G@X-1", "@Y07@X0G@X-1"},
      {"user@host", "user@host", "user@host"},
      {"end@", "end@", "end@"},
      {"end@X", "end@X", "end@X"},
      {"end@X0", "end@X0", "end@X0"},
      {"@@X07", "@\x1b[0m\x1b[0;37m", "@"},
      // Codes in a row.
      {"@X0F@X1E", "\x1b[0m\x1b[1;37m\x1b[33;44m", ""},
      {"@X94(@X93Pause@X94)@X92...@X94Enter to continue@X93: @X07",
       "\x1b[1;33m(|07@X07Pause\x1b[1;33m)<H2>...\x1b[1;33mEnter to continue|07@X07: "
       "\x1b[0m\x1b[0;37m",
       "(Pause)...Enter to continue: "},
  };
  CheckPasses(TranslateColourCodes, std::begin(cases), std::end(cases));
}

TEST(AtCodesTest, TheTableHolds149Entries) {
  const NodeConfig config = HostColours();
  const std::string hex = "0123456789ABCDEF";
  int entries = 0;
  for (char h = '0'; h <= '9'; ++h) {
    for (char l : hex) {
      PString text = std::string("@X") + h + l;
      TranslateColourCodes(text, true, config);
      if (!text.empty()) ++entries;
      EXPECT_NE(text.substr(0, 2), "@X") << "@X" << h << l << " is a code";
    }
  }
  EXPECT_EQ(entries, 149);
}

TEST(ColourCodesTest, ResultsAreCutAt255) {
  const NodeConfig config = HostColours();
  PString pipes;
  for (int i = 0; i < 85; ++i) pipes += "|15";
  TranslatePipeCodes(pipes, true, config);
  EXPECT_EQ(pipes.size(), 255u);
  EXPECT_EQ(pipes.substr(0, 9), "\x1b[0;1;37m");

  PString ats;
  for (int i = 0; i < 63; ++i) ats += "@X07";
  ats += "abc";
  TranslateColourCodes(ats, true, config);
  EXPECT_EQ(ats.size(), 255u);

  // A code cut short by the end of a full text stays as it is.
  PString full = std::string(253, 'x') + "|0";
  TranslatePipeCodes(full, true, config);
  EXPECT_EQ(full, std::string(253, 'x') + "|0");
}

}  // namespace
}  // namespace tallyon
