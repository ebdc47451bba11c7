#include "output/display_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "platform/buffered_port.h"
#include "platform/line_device.h"
#include "session/node_records.h"
#include "session/run_end.h"
#include "support/fakes.h"
#include "support/host_dir.h"
#include "support/idle_line_device.h"

namespace tallyon {
namespace {

using testing::FakeDoor;
using testing::FakeSerialPort;
using testing::TempDir;

const std::string kPrompt = "\x1b[sMore [Y/n] >";
const std::string kGoOn = "\x1b[u";

// A remote caller without ANSI; what the caller is sent is what the tests compare
// (the local screen gets the same bytes).
struct DisplayTest : ::testing::Test {
  FakeDoor fake;
  FakeSerialPort& line = fake.UseLine();
  TempDir dir;

  void SetPageLength(std::uint16_t n) {
    PutWord(fake.door.user.bytes.data(), UserRecord::kPageLength, n);
  }
  std::string Send(const std::string& contents, bool paging) {
    dir.WriteFile("FILE.TXT", contents);
    SendTextFile(fake.door, dir.path() + "FILE.TXT", paging);
    return line.sent;
  }
};

// Line ends: CR LF, CR alone and LF alone become the door's CR LF; a line end right
// after another goes out as it stands (a lone LF as CR LF); Ctrl-Z ends the file; the
// last line gets its line end.
TEST_F(DisplayTest, LineEndsAsTheyAreSent) {
  struct {
    const char* name;
    std::string file, sent;
  } cases[] = {
      {"CR LF", "ab\r\ncd\r\n", "ab\r\ncd\r\n"},
      {"CR alone", "ab\rcd\r", "ab\r\ncd\r\n"},
      {"LF alone", "ab\ncd\n", "ab\r\ncd\r\n"},
      {"an empty line of LF", "ab\n\ncd\n", "ab\r\n\r\ncd\r\n"},
      {"LF first", "\nab", "\r\nab\r\n"},
      {"LF CR", "ab\n\rcd", "ab\r\n\rcd\r\n"},
      {"CR CR LF", "ab\r\r\ncd", "ab\r\n\r\ncd\r\n"},
      {"last line without a line end", "ab\r\ncd", "ab\r\ncd\r\n"},
      {"an empty line goes out raw", "ab\r\n\r\ncd\r\n", "ab\r\n\r\ncd\r\n"},
      {"Ctrl-Z ends the file", "ab\r\ncd\x1a" "ef\r\n", "ab\r\ncd\r\n"},
      {"empty file", "", ""},
      {"Ctrl-Z first", "\x1a" "ab", ""},
      {"no translation of codes", "|04@X1F@USER@\a", "|04@X1F@USER@\a\r\n"},
  };
  for (const auto& c : cases) {
    line.sent.clear();
    EXPECT_EQ(Send(c.file, false), c.sent) << c.name;
  }
  EXPECT_NE(fake.screen.stream.find("|04@X1F@USER@\a\r\n"), std::string::npos);
}

TEST_F(DisplayTest, FileIsReadInWholeAcrossBlocks) {
  std::string big;
  for (int i = 0; i < 3000; ++i) big += "line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(Send(big, false), big);
}

// A file with lone LFs goes out, and pages, exactly as the same file with CR LF: also
// where a line end meets the edge of a read block (16 KiB).
TEST_F(DisplayTest, LfFilesGoOutAsTheirCrLfForm) {
  std::string long_lines;
  for (int i = 0; i < 3000; ++i) long_lines += "line " + std::to_string(i) + (i % 7 ? "\n" : "\n\n");
  std::string at_block_edge = std::string(16382, 'x') + "\n\n\nab\n";
  std::string cr_at_block_edge = std::string(16381, 'x') + "\n\n\nab\n";
  const std::string files[] = {long_lines, at_block_edge, cr_at_block_edge, "a\n\n\n\nb\n\x1a" "c\n"};
  SetPageLength(4);
  for (const std::string& lf : files) {
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    fake.keyboard.Type(std::string(2000, '\r'));
    line.sent.clear();
    const std::string want = Send(crlf, true);
    fake.keyboard.keys.clear();
    fake.keyboard.Type(std::string(2000, '\r'));
    line.sent.clear();
    const std::string got = Send(lf, true);
    EXPECT_TRUE(got == want) << lf.substr(0, 40) << ": first difference at "
                             << std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
    EXPECT_NE(want.find(kPrompt), std::string::npos);
    fake.keyboard.keys.clear();
    // Without paging the CR LF form goes out byte for byte.
    line.sent.clear();
    EXPECT_TRUE(Send(crlf, false) == crlf.substr(0, crlf.find('\x1a'))) << lf.substr(0, 40);
  }
}

std::string Lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "L" + std::to_string(i) + "\r\n";
  return out;
}

// Each BEL of a file takes its beep's time before the bytes after it go out: to the
// caller and to the local screen.
TEST_F(DisplayTest, EachBelTakesItsBeepsTimeBeforeTheRestGoesOut) {
  fake.screen.tone_clock = &fake.clock;
  std::vector<std::string> sent_at_tones;  // what the caller had at each tone's end
  fake.clock.on_delay = [&] { sent_at_tones.push_back(line.sent + "|" + fake.screen.stream); };
  const std::string bells(8, '\a');
  EXPECT_EQ(Send("before" + bells + "after\r\n", false), "before" + bells + "after\r\n");
  EXPECT_EQ(fake.clock.delayed_ms, 8 * Speaker::kBeepMs);
  ASSERT_EQ(sent_at_tones.size(), 16u);  // two tones a beep
  for (std::size_t i = 0; i < sent_at_tones.size(); ++i) {
    const std::string so_far = "before" + bells.substr(0, i / 2 + 1);
    EXPECT_EQ(sent_at_tones[i], so_far + "|" + so_far) << "tone " << i;
  }
  EXPECT_EQ(fake.screen.merged_beeps, 0);
}

TEST_F(DisplayTest, PagingWithYesEnterAndNo) {
  SetPageLength(3);  // a prompt after every two lines
  fake.keyboard.Type("y\rn");
  line.Receive("zz");  // typed ahead by the caller: dropped after the No
  std::string sent = Send(Lines(1, 9), true);
  EXPECT_EQ(sent, Lines(1, 2) + kPrompt + kGoOn + Lines(3, 4) + kPrompt + kGoOn + Lines(5, 6) +
                      kPrompt + "\r\n");
  EXPECT_TRUE(line.input.empty());
}

// The output engine waits for no key itself: the prompt takes its key, and the drop of
// the keys typed ahead, from the key wait installed in the door; with none it goes on.
TEST_F(DisplayTest, ThePromptWaitsThroughTheInstalledKeyWait) {
  struct ScriptedKeys final : KeyWait {
    std::string keys;
    int drains = 0;
    std::uint8_t ReadKey() override {
      if (keys.empty()) return 0;
      const auto k = static_cast<std::uint8_t>(keys.front());
      keys.erase(0, 1);
      return k;
    }
    void DrainInput() override { ++drains; }
  } scripted;
  scripted.keys = "yn";
  fake.door.key_wait = &scripted;
  SetPageLength(3);
  EXPECT_EQ(Send(Lines(1, 9), true), Lines(1, 2) + kPrompt + kGoOn + Lines(3, 4) + kPrompt + "\r\n");
  EXPECT_TRUE(scripted.keys.empty());
  EXPECT_EQ(scripted.drains, 1);
  line.sent.clear();
  fake.door.key_wait = nullptr;
  EXPECT_EQ(Send(Lines(1, 4), true), Lines(1, 2) + kPrompt + kGoOn + Lines(3, 4) + kPrompt + kGoOn);
}

// The prompt comes after PageLength - 1 counted lines, compared as unsigned words: 0
// never prompts and 1 after every line. The last line of the file prompts as well.
TEST_F(DisplayTest, PageLengths) {
  struct {
    std::uint16_t page;
    int lines;
    int prompts;
  } cases[] = {{0, 30, 0}, {1, 3, 3}, {24, 23, 1}, {24, 22, 0}, {24, 47, 2}, {300, 400, 0}};
  for (const auto& c : cases) {
    line.sent.clear();
    SetPageLength(c.page);
    for (int i = 0; i < c.prompts; ++i) fake.keyboard.Type("\r");
    std::string sent = Send(Lines(1, c.lines), true);
    int prompts = 0;
    for (std::size_t at = sent.find(kPrompt); at != std::string::npos; at = sent.find(kPrompt, at + 1)) {
      ++prompts;
    }
    EXPECT_EQ(prompts, c.prompts) << "page " << c.page << ", lines " << c.lines;
    EXPECT_TRUE(fake.keyboard.keys.empty());
  }
}

TEST_F(DisplayTest, LfLinesCountForThePage) {
  SetPageLength(2);
  fake.keyboard.Type("\r\r\r");
  EXPECT_EQ(Send("a\nb\nc\n", true), "a\r\n" + kPrompt + kGoOn + "b\r\n" + kPrompt + kGoOn +
                                          "c\r\n" + kPrompt + kGoOn);
}

TEST_F(DisplayTest, PagingOffNeverStops) {
  SetPageLength(2);
  EXPECT_EQ(Send(Lines(1, 50), false), Lines(1, 50));
}

TEST_F(DisplayTest, LostCarrierStopsTheDisplay) {
  line.carrier = false;
  fake.door.session.CarrierCheck = true;
  // The display stops by itself; the next key wait or output ends the run with 99.
  EXPECT_NO_THROW(Send("abc\r\n", false));
  EXPECT_EQ(line.sent, "");
  EXPECT_EQ(fake.screen.stream.find("abc"), std::string::npos);
}

TEST_F(DisplayTest, LocalModeShowsOnlyLocally) {
  fake.door.session.Local = true;
  Send("ab\r\n", false);
  EXPECT_EQ(line.sent, "");
  EXPECT_NE(fake.screen.stream.find("ab\r\n"), std::string::npos);
}

TEST_F(DisplayTest, MissingFileShowsNothing) {
  ShowDisplayFile(fake.door, dir.path() + "NOSUCH", false);
  EXPECT_EQ(line.sent, "");
}

// Which file ShowDisplayFile picks from the base name, the .ANS and the .ASC form.
TEST_F(DisplayTest, ChoosesTheFileByAnsi) {
  struct {
    const char* name;
    bool ansi;
    bool plain_file, ans_file, asc_file;
    std::string shown;
  } cases[] = {
      {"the exact name first", false, true, true, true, "PLAIN\r\n"},
      {"ANS before ASC", true, false, true, true, "ANS\r\n"},
      {"ASC when there is no ANS", true, false, false, true, "ASC\r\n"},
      {"no ANSI: ASC only", false, false, true, true, "ASC\r\n"},
      {"no ANSI and no ASC: nothing", false, false, true, false, ""},
  };
  for (const auto& c : cases) {
    TempDir files;
    if (c.plain_file) files.WriteFile("NEWS", "PLAIN\r\n");
    if (c.ans_file) files.WriteFile("news.ans", "ANS\r\n");  // found whatever the case
    if (c.asc_file) files.WriteFile("NEWS.ASC", "ASC\r\n");
    line.sent.clear();
    fake.door.session.Ansi = c.ansi;
    ShowDisplayFile(fake.door, files.path() + "NEWS", false);
    EXPECT_EQ(line.sent, c.shown) << c.name;
  }
}

// A FIFO (or a device) in a display file's place counts as missing: the next form is
// shown, and nothing waits for a writer.
TEST_F(DisplayTest, AFifoCountsAsMissing) {
  TempDir files;
  ASSERT_EQ(::mkfifo((files.path() + "NEWS.ANS").c_str(), 0600), 0);
  files.WriteFile("NEWS.ASC", "ASC\r\n");
  fake.door.session.Ansi = true;
  ShowDisplayFile(fake.door, files.path() + "NEWS", false);
  EXPECT_EQ(line.sent, "ASC\r\n");
  EXPECT_EQ(testing::LoggedLines(), (std::vector<std::string>{"display file " + files.path() +
                                                     "NEWS.ANS: a FIFO, not a regular file; "
                                                     "not shown"}));
}

// A line device that takes every write whole and counts the calls the port makes on
// it: on a real line each one is a system call.
class CountingDevice final : public testing::IdleLineDevice {
 public:
  CountingDevice(int& calls, std::string& sent) : calls_(calls), sent_(sent) {}
  LineIo Read(std::uint8_t*, std::size_t) override { return Count(LineIo{0, true}); }
  LineIo Write(const iovec* spans, int span_count) override {
    std::size_t total = 0;
    for (int i = 0; i < span_count; ++i) {
      sent_.append(static_cast<const char*>(spans[i].iov_base), spans[i].iov_len);
      total += spans[i].iov_len;
    }
    return Count(LineIo{total});
  }
  bool HungUp() override { return Count(false); }
  bool Carrier() override { return Count(true); }
  bool HasModemLines() const override { return true; }
  std::size_t OutputPending() override { return Count(std::size_t{0}); }
  void DropInput() override { Count(0); }
  std::uint32_t Speed() override { return 38400; }

 private:
  template <typename T>
  T Count(T result) {
    ++calls_;
    return result;
  }
  int& calls_;
  std::string& sent_;
};

class CountingPort final : public BufferedPort {
 public:
  int calls = 0;
  std::string sent;

 protected:
  OpenStatus OpenDevice(int, std::unique_ptr<LineDevice>& device) override {
    device = std::make_unique<CountingDevice>(calls, sent);
    return OpenStatus::kOk;
  }
};

// The calls on the caller's line grow with the chunks the line takes (1 KiB), not
// with the lines or the bytes of the file: 64 KiB of short lines through the real
// port code.
TEST(DisplayFileLineTest, SystemCallsGrowWithTheChunks) {
  testing::FakeDoor fake;
  auto owned = std::make_unique<CountingPort>();
  CountingPort& port = *owned;
  ASSERT_EQ(port.Open(1, kPortBufferSize, kPortBufferSize), OpenStatus::kOk);
  fake.door.port = std::move(owned);
  fake.door.session.Local = false;
  fake.door.session.CarrierCheck = true;
  std::string file;
  while (file.size() < 64 * 1024) file += "a short line of the display file\r\n";
  TempDir dir;
  dir.WriteFile("ART.ANS", file);
  SendTextFile(fake.door, dir.path() + "ART.ANS", false);
  EXPECT_EQ(port.sent, file);
  const int chunks = static_cast<int>(file.size() / 1024);
  EXPECT_LE(port.calls, 4 * chunks) << "lines: " << file.size() / 34;
  EXPECT_EQ(fake.screen.stream, file);
}

}  // namespace
}  // namespace tallyon
