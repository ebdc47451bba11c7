#include "sysop/type_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "console/console_test_util.h"
#include "sysop/key_input.h"
#include "sysop/status_bar.h"
#include "support/end_level.h"
#include "support/fakes.h"
#include "support/host_dir.h"

namespace tallyon {
namespace {

using testing::EndLevel;
using testing::FakeDoor;
using testing::RowText;
using testing::RowTrimmed;
using testing::TempDir;

const std::string kDots(76, '\xfa');
const std::string kPromptRow1 = " " + std::string(13, '\xc4') +
                                "[ Enter path + filename to display or Esc to quit ]" +
                                std::string(14, '\xc4');
const std::string kPromptRow2 = " [" + kDots + "]";

// Keys for the fake keyboard: characters as they are, then ESC or CR.
void TypeBytes(FakeDoor& f, std::string_view bytes) { f.keyboard.Type(bytes); }

TEST(TypeFileTest, PromptTakesTheBarRows) {
  FakeDoor f;
  f.door.console.MoveCursor(5, 12);
  TypeBytes(f, "\x1b");
  TypeFile(f.door);
  EXPECT_EQ(RowTrimmed(f.door.console, 1), kPromptRow1);
  EXPECT_EQ(RowTrimmed(f.door.console, 2), kPromptRow2);
  // "─" and "[ " in the text colour, the words highlighted, " ]" and "─" again not.
  const LocalConsole& c = f.door.console;
  EXPECT_EQ(c.At(2, 1).attr, 0x70);
  EXPECT_EQ(c.At(15, 1).attr, 0x70);
  EXPECT_EQ(c.At(16, 1).attr, 0x70);
  EXPECT_EQ(c.At(17, 1).attr, 0x74);
  EXPECT_EQ(c.At(63, 1).attr, 0x74);
  EXPECT_EQ(c.At(64, 1).attr, 0x70);
  EXPECT_EQ(c.At(80, 1).attr, 0x70);
  EXPECT_EQ(c.At(2, 2).attr, 0x70);
  EXPECT_EQ(c.At(3, 2).attr, 0x74);
  EXPECT_EQ(c.At(78, 2).attr, 0x74);
  EXPECT_EQ(c.At(79, 2).attr, 0x70);
  // The window is narrowed as for a page and the cursor keeps its screen row.
  EXPECT_TRUE(f.door.bar.BarShown);
  EXPECT_EQ(c.Window(), (TextWindow{1, 3, 80, 25}));
  EXPECT_EQ(c.ScreenRow(), 12);
  EXPECT_EQ(c.ScreenColumn(), 5);
  EXPECT_TRUE(f.screen.stream.empty());
}

struct PathCase {
  const char* name;
  std::vector<LocalKey> keys;
  std::string path;   // what ReadBarPath returns
  std::string field;  // the first characters of the field afterwards
};

LocalKey Ch(char c) { return LocalKey{static_cast<std::uint8_t>(c), 0, false}; }
LocalKey Scan(std::uint8_t scan) { return LocalKey{0, scan, false}; }

std::vector<LocalKey> Chars(std::string_view text) {
  std::vector<LocalKey> keys;
  for (char c : text) keys.push_back(Ch(c));
  return keys;
}

std::vector<LocalKey> operator+(std::vector<LocalKey> a, const std::vector<LocalKey>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(TypeFileTest, ReadBarPathTakesAndDropsKeys) {
  const std::string long_text(80, 'x');
  const PathCase cases[] = {
      {"enter", Chars("abc\r"), "abc", "abc\xfa"},
      {"esc empties", Chars("abc\x1b"), "", "abc\xfa"},
      {"empty enter", Chars("\r"), "", "\xfa\xfa"},
      {"76 fit", Chars(long_text + "\r"), std::string(76, 'x'), std::string(76, 'x') + "]"},
      {"bs", Chars("AB\b\r"), "A", "A\xfa\xfa"},
      {"bs on empty", Chars("\b\bC\r"), "C", "C\xfa"},
      {"e acute taken, a acute not", Chars("\x82\xa0\x9a\x9b\r"), "\x82\x9a", "\x82\x9a\xfa"},
      {"controls dropped", Chars("\x01\x1f\t\n" "d\r"), "d", "d\xfa"},
      {"tilde and del", Chars("~\x7f\r"), "~\x7f", "~\x7f\xfa"},
      {"extended keys as scan codes",
       std::vector<LocalKey>{Scan(0x48), Scan(0x3B), Scan(0x50), Scan(0x9B), Scan(0x1C)} +
           Chars("\r"),
       "H;P", "H;P\xfa"},
      {"end of keys as esc", Chars("abc"), "", "abc\xfa"},
  };
  for (const PathCase& c : cases) {
    FakeDoor f;
    ShowBarLines(f.door, "", kPromptRow2);
    for (const LocalKey& k : c.keys) f.keyboard.keys.push_back(k);
    f.door.console.MoveCursor(9, 7);
    EXPECT_EQ(ReadBarPath(f.door), c.path) << c.name;
    EXPECT_EQ(RowText(f.door.console, 2, 3, 2 + static_cast<int>(c.field.size())), c.field)
        << c.name;
    EXPECT_EQ(f.door.console.CursorX(), 9) << c.name;
    EXPECT_EQ(f.door.console.CursorY(), 7) << c.name;
  }
}

TEST(TypeFileTest, CtrlCInTheFieldEndsTheRun) {
  FakeDoor f;
  ShowBarLines(f.door, "", kPromptRow2);
  TypeBytes(f, "ab\x03");
  EXPECT_EQ(EndLevel([&] { ReadBarPath(f.door); }), 255);
}

TEST(TypeFileTest, LastPageComesBackAfterThePrompt) {
  FakeDoor f;
  ShowStatusPage(f.door, 5);
  ShowStatusPage(f.door, 10);
  TypeBytes(f, "nothing here\x1b");
  TypeFile(f.door);
  EXPECT_TRUE(f.door.bar.BarShown);
  EXPECT_EQ(RowText(f.door.console, 1, 1, 12), " Alt: [C]hat");
  // Without a page chosen, the prompt and the typed path stay.
  FakeDoor none;
  TypeBytes(none, "abc\r");
  TypeFile(none.door);
  EXPECT_EQ(RowText(none.door.console, 2, 1, 6), " [abc\xfa");
}

TEST(TypeFileTest, ExistingFileGoesToTheCallerWithPaging) {
  TempDir dir;
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\r\n";
  dir.WriteFile("NEWS.TXT", text);
  dir.WriteFile("NEWS.TXT.ANS", "not this one\r\n");
  dir.WriteFile("caf\xc3\xa9", text);
  ASSERT_EQ(::mkfifo((dir.path() + "PIPE").c_str(), 0600), 0);
  struct {
    std::string typed;
    bool shown;
    std::string logged;  // the line for the host's logs, if any
  } cases[] = {
      {dir.path() + "NEWS.TXT\r", true, ""},
      // No search for extensions.
      {dir.path() + "NEWS\r", false,
       "typed file " + dir.path() + "NEWS: No such file or directory; not shown"},
      {dir.path() + "caf\x82\r", true, ""},  // typed in CP437, named in UTF-8
      {dir.path() + "\r", false,
       "typed file " + dir.path() + ": a directory, not a regular file; not shown"},
      {dir.path() + "PIPE\r", false,
       "typed file " + dir.path() + "PIPE: a FIFO, not a regular file; not shown"},
      {dir.path() + "NEWS.TXT\x1b", false, ""},
      {"\r", false, ""},
  };
  for (const auto& c : cases) {
    FakeDoor f;
    testing::FakeSerialPort& line = f.UseLine();
    f.door.session.Ansi = true;
    PutWord(f.door.user.bytes.data(), UserRecord::kPageLength, 24);
    TypeBytes(f, c.typed);
    f.keyboard.Type("y");  // the answer to the More prompt
    TypeFile(f.door);
    EXPECT_EQ(testing::LoggedLines(), c.logged.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{c.logged})
        << c.typed;
    if (!c.shown) {
      EXPECT_EQ(line.sent, "") << c.typed;
      continue;
    }
    EXPECT_EQ(line.sent.rfind("\r\nline 1\r\n", 0), 0u) << line.sent;
    EXPECT_NE(line.sent.find("line 23\r\n\x1b[sMore [Y/n] >"), std::string::npos) << line.sent;
    EXPECT_NE(line.sent.find("line 30\r\n"), std::string::npos);
    EXPECT_EQ(line.sent.find("not this one"), std::string::npos);
  }
}

}  // namespace
}  // namespace tallyon
