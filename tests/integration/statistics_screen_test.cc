// The statistics screen byte for byte, as the caller gets it and the sysop sees it,
// from real host files; its pause; and the ways the run ends instead.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/door_process.h"
#include "support/expected_error_screen.h"
#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

const std::string kEsc = "\x1b";

// ---- The host files ------------------------------------------------------------

struct Colours {
  std::array<int, 8> c;  // colour numbers as TALLYON.INI gives them
};
const Colours kBright = {{14, 11, 15, 8, 10, 7, 12, 9}};
const Colours kNoTitle = {{0, 3, 15, 8, 11, 7, 8, 1}};

std::string HexDigit(int n) { return std::string(1, "0123456789ABCDEF"[n]); }

std::string IniText(const Colours& colours, const std::string& pause) {
  const char* names[] = {"Title", "Label", "Value", "Colon", "Heading", "Row", "RatioColon", "Rule"};
  std::string text = "[Tallyon colours]\r\n";
  for (int k = 0; k < 8; ++k) text += std::string(names[k]) + "=@X0" + HexDigit(colours.c[k]) + "\r\n";
  text += "; spare\r\n; spare\r\nPause=" + pause + "\r\n";
  return text;
}

std::string BbsDat(std::int32_t total_calls) {
  std::string bytes(131, '\0');
  PutLong(reinterpret_cast<std::uint8_t*>(bytes.data()), 0, total_calls);
  PutWord(reinterpret_cast<std::uint8_t*>(bytes.data()), 17, 5);
  return bytes;
}

std::string ProtocolCfg() {
  const char* names[] = {"Xmodem", "Ymodem", "Zmodem", "Kermit"};
  std::string bytes(380, '\0');
  auto* b = reinterpret_cast<std::uint8_t*>(bytes.data());
  for (std::size_t k = 0; k < 4; ++k) PutText(b, bytes.size(), 21 * k, 21, names[k]);
  PutText(b, bytes.size(), 357, 21, "Slot Eighteen");
  return bytes;
}

std::string ConferRecord(const std::string& name) {
  std::string bytes(718, '\0');
  auto* b = reinterpret_cast<std::uint8_t*>(bytes.data());
  PutText(b, bytes.size(), 0, 17, name);
  PutText(b, bytes.size(), 17, 80, "/bbs/" + name + "/");
  b[691] = 1;
  return bytes;
}

std::string ConferCfg() {
  return ConferRecord("Main") + ConferRecord("Programming") + ConferRecord("Games") +
         ConferRecord("Music") + ConferRecord("Seven");
}

// The caller of most cases: every statistic set, in conference 3.
UserRecord Caller(bool remote = true) {
  UserRecord u = remote ? RemoteCaller(1) : LocalCaller();
  std::uint8_t* b = u.bytes.data();
  PutText(b, u.bytes.size(), UserRecord::kLastDate, 9, "12-24-95");
  PutWord(b, UserRecord::kUserNumber, 321);
  PutWord(b, UserRecord::kSecurityLevel, 110);
  PutWord(b, UserRecord::kTimesOn, 65535);
  PutByte(b, UserRecord::kHackAttempts, 2);
  PutWord(b, UserRecord::kMessagesPosted, 17);
  PutWord(b, UserRecord::kMessagesReceived, 4);
  PutLong(b, UserRecord::kBaudRate, 28800);
  PutWord(b, UserRecord::kTopUploadCps, 3100);
  PutWord(b, UserRecord::kTopDownloadCps, 2950);
  PutByte(b, UserRecord::kClearScreen, 1);
  PutByte(b, UserRecord::kProtocol, 3);
  PutByte(b, UserRecord::kConference, 3);
  PutWord(b, UserRecord::kFilesUploaded, 12);
  PutLong(b, UserRecord::kBytesUploaded, 345678);
  PutWord(b, UserRecord::kFilesDownloaded, 40);
  PutLong(b, UserRecord::kBytesDownloaded, 2000000);
  PutLong(b, UserRecord::kDailyByteLimit, 500000);
  PutLong(b, UserRecord::kBytesToday, 120000);
  PutWord(b, UserRecord::kRatio, 4);
  PutWord(b, UserRecord::kRatioType, 0);
  return u;
}

// ---- The expected screen, built from its layout ---------------------------------

// What the screen shows in its variable places.
struct Shown {
  std::string conference = "Games";
  std::string call_number = "42";
  std::string protocol = "Zmodem";
  // The six columns of the table row, exactly as they line up under the titles.
  std::string columns;
};

// The table row's numbers, each ending in the column where its title ends, then the
// space before "Ratio". For numbers that fit their columns.
std::string Aligned(const std::vector<std::int64_t>& numbers) {
  const int ends[] = {5, 13, 23, 30, 40, 50};
  std::string row;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    std::string n = std::to_string(numbers[i]);
    row += std::string(static_cast<std::size_t>(ends[i]) - row.size() - n.size(), ' ') + n;
  }
  return row + " ";
}

const std::string kRowOfCaller = Aligned({3, 12, 345678, 40, 2000000, 380000});

Shown Columns(std::string columns) {
  Shown shown;
  shown.columns = std::move(columns);
  return shown;
}
const Shown kShown = Columns(kRowOfCaller);

std::string Seq(const Colours& colours, int k, bool ansi) {
  if (!ansi) return "";
  int n = colours.c[static_cast<std::size_t>(k)];
  const std::string digits = "04261537";
  return kEsc + "[" + (n < 8 ? "0;" : "1;") + "3" + digits[static_cast<std::size_t>(n % 8)] + "m";
}

std::string ExpectedScreen(const UserRecord& u, const Colours& colours, bool ansi,
                           const Shown& shown) {
  auto S = [&](int k) { return Seq(colours, k, ansi); };
  std::string out = "\r\n";
  if (colours.c[0] != 0) {
    out += "\r\n" + S(0) + "Tallyon v1.5b" + std::string(36, ' ') + "by the TALLYON developers\r\n";
    out += "\r\n";
  }
  auto line = [&](const std::string& label, const std::string& value) {
    out += S(1) + label + S(3) + ": " + S(2) + value + "\r\n";
  };
  line("Name Area  ", shown.conference);
  line("Number Call", shown.call_number);
  line("Number User", std::to_string(u.UserNumber()));
  line("Lst Date On", u.LastDate());
  line("Security Lv", std::to_string(u.SecurityLevel()));
  line("# Times On ", std::to_string(u.TimesOn()));
  line("# Hackings ", std::to_string(u.HackAttempts()));
  line("Msgs Posted", std::to_string(u.MessagesPosted()));
  line("Msgs Recvd ", std::to_string(u.MessagesReceived()));
  line("Online Baud", std::to_string(u.BaudRate()));
  line("Rate CPS UP", std::to_string(u.TopUploadCps()));
  line("Rate CPS DN", std::to_string(u.TopDownloadCps()));
  line("Screen Clr.", u.ClearScreen() != 0 ? "YES" : "NO");
  line("Protocol   ", shown.protocol);
  out += "\r\n";
  out += S(4) + "            Uploads          Downloads\r\n";
  out += " Conf   Files     Bytes  Files     Bytes Available Ratio\r\n";
  out += S(7) + "-----   ----- ---------  ----- --------- --------- -----------------------\r\n";
  out += S(5) + shown.columns;
  const std::string reset = ansi ? kEsc + "[00m" : "";
  const char* texts[] = {"On Files And Bytes", "On Files", "On Bytes", "Disabled!"};
  unsigned type = u.RatioType();
  if (type < 3) out += std::to_string(u.Ratio()) + S(6) + ":" + S(5) + "1 ";
  if (type <= 3) out += std::string(texts[type]) + reset + "\r\n";
  return out;
}

std::string PausePrompt(bool ansi) {
  if (!ansi) return "(Pause)...Enter to continue: ";
  const std::string c2 = kEsc + "[0;1;34m", c3 = kEsc + "[0;1;37m", c4 = kEsc + "[0;34m";
  return c4 + "(" + c3 + "Pause" + c4 + ")" + c2 + "..." + c4 + "Enter to continue" + c3 + ": " +
         kEsc + "[0m" + kEsc + "[0;37m";
}

std::string Banner() {
  const std::string bright = kEsc + "[0;1m", frame = kEsc + "[1;8m";
  auto rule = [](int n) { return std::string(static_cast<std::size_t>(n), '\xC4'); };
  std::string out = std::string(37, ' ') + bright + "______" + frame + "\r\n";
  out += "\xDA" + rule(36) + bright + "\\    /" + frame + rule(35) + "\xBF\r\n";
  out += "\xB3 ";
  out += std::string(36, ' ') + bright + "\\  /" + frame + "   ";
  out += std::string(33, ' ') + "\xB3\r\n";
  out += "\xC0" + rule(38) + bright + "\\/" + frame + rule(37) + "\xD9\r\n";
  out += bright + "TALLYON v1.5b";
  out += bright + "          TALLYON developers\r\n";
  out += "\r\n";
  return out;
}

// ---- Running the door ----------------------------------------------------------

struct Host {
  TempDir dir;
  UserRecord user;
  NodeConfig config = PlainConfig();
  explicit Host(const UserRecord& caller, const Colours& colours = kBright,
                const std::string& pause = "N")
      : user(caller) {
    WriteNodeFiles(dir, 1, user, config);
    dir.WriteFile("TALLYON.INI", IniText(colours, pause));
    dir.WriteFile("BBS.DAT", BbsDat(41));
    dir.WriteFile("PROTOCOL.CFG", ProtocolCfg());
    dir.WriteFile("CONFER.CFG", ConferCfg());
  }
  DoorOptions Options(DoorOptions::Line line) const {
    DoorOptions options;
    options.args = {"-N1", "-T"};
    options.host_dir = dir.path();
    options.line = line;
    return options;
  }
  // -T: the records go back exactly as they were read.
  void ExpectRecordsWrittenBack(const std::string& what) const {
    EXPECT_EQ(dir.ReadFile("PCEDOOR.DA1"), Bytes(user)) << what;
    EXPECT_EQ(dir.ReadFile("EXPRESS.CF1"), Bytes(config)) << what;
  }
};

struct ScreenCase {
  const char* name;
  UserRecord user;
  Colours colours;
  Shown shown;
};

UserRecord With(UserRecord u, std::size_t offset, int bytes, std::int64_t value) {
  std::uint8_t* b = u.bytes.data();
  if (bytes == 1) PutByte(b, offset, static_cast<std::uint8_t>(value));
  if (bytes == 2) PutWord(b, offset, static_cast<std::uint16_t>(value));
  if (bytes == 4) PutLong(b, offset, static_cast<std::int32_t>(value));
  return u;
}

std::vector<ScreenCase> ScreenCases() {
  const UserRecord base = Caller();
  UserRecord wide = With(base, UserRecord::kBytesUploaded, 4, 1234567890);
  wide = With(wide, UserRecord::kBytesDownloaded, 4, -1234567890);
  wide = With(wide, UserRecord::kFilesUploaded, 2, 65535);
  UserRecord negative = With(base, UserRecord::kDailyByteLimit, 4, 100000);
  negative = With(negative, UserRecord::kBytesToday, 4, 150000);
  negative = With(negative, UserRecord::kConference, 1, 5);
  Shown negative_shown = Columns(Aligned({5, 12, 345678, 40, 2000000, -50000}));
  negative_shown.conference = "Seven";
  Shown conf1 = Columns(Aligned({1, 12, 345678, 40, 2000000, 380000}));
  conf1.conference = "Main";
  Shown conf0 = Columns(Aligned({0, 12, 345678, 40, 2000000, 380000}));
  conf0.conference = "Main";
  Shown conf201 = Columns(Aligned({201, 12, 345678, 40, 2000000, 380000}));
  conf201.conference = "";
  Shown conf5 = Columns(Aligned({5, 12, 345678, 40, 2000000, 380000}));
  conf5.conference = "Seven";
  Shown no_protocol = kShown;
  no_protocol.protocol = "";
  Shown slot18 = kShown;
  slot18.protocol = "Slot Eighteen";
  return {
      {"ratio on files and bytes", base, kBright, kShown},
      {"ratio on files", With(base, UserRecord::kRatioType, 2, 1), kBright, kShown},
      {"ratio on bytes", With(base, UserRecord::kRatioType, 2, 2), kBright, kShown},
      {"ratio disabled", With(base, UserRecord::kRatioType, 2, 3), kBright, kShown},
      {"unknown ratio type", With(base, UserRecord::kRatioType, 2, 4), kBright, kShown},
      {"ratio type 65535", With(base, UserRecord::kRatioType, 2, 65535), kBright, kShown},
      {"no title block", base, kNoTitle, kShown},
      {"numbers wider than their columns", wide, kBright,
       // A number as wide as its column or wider runs straight into the next one.
       Columns(std::string("    3  ") + " 65535 " + "1234567890" + "    40 " + "-1234567890" +
               "   380000 ")},
      {"negative bytes available", negative, kBright, negative_shown},
      {"conference 1", With(base, UserRecord::kConference, 1, 1), kBright, conf1},
      {"conference 0", With(base, UserRecord::kConference, 1, 0), kBright, conf0},
      {"conference 5", With(base, UserRecord::kConference, 1, 5), kBright, conf5},
      {"conference 201", With(base, UserRecord::kConference, 1, 201), kBright, conf201},
      {"protocol 0", With(base, UserRecord::kProtocol, 1, 0), kBright, no_protocol},
      {"protocol 19", With(base, UserRecord::kProtocol, 1, 19), kBright, no_protocol},
      {"protocol 18", With(base, UserRecord::kProtocol, 1, 18), kBright, slot18},
      {"screen clearing off", With(base, UserRecord::kClearScreen, 1, 0), kBright, kShown},
  };
}

TEST(StatisticsScreenTest, TheCallerAndTheSysopGetTheExactScreen) {
  for (const ScreenCase& c : ScreenCases()) {
    Host host(c.user, c.colours);
    DoorProcess door(host.Options(DoorOptions::Line::kPty));
    EXPECT_EQ(door.Wait(), 0) << c.name;
    std::string expected = ExpectedScreen(c.user, c.colours, true, c.shown);
    EXPECT_EQ(door.CallerBytes(), expected) << c.name;
    EXPECT_EQ(door.StdoutBytes(), expected) << c.name;
    host.ExpectRecordsWrittenBack(c.name);
  }
}

TEST(StatisticsScreenTest, WithoutAnsiTheScreenHoldsNoEscapeAtAll) {
  for (const Colours& colours : {kBright, kNoTitle}) {
    UserRecord user = With(Caller(), UserRecord::kAnsiFlag, 1, 0);
    Host host(user, colours);
    DoorProcess door(host.Options(DoorOptions::Line::kPty));
    EXPECT_EQ(door.Wait(), 0);
    // Colour 0 counts as none as well, so the title block is shown either way.
    Colours none = {{16, 16, 16, 16, 16, 16, 16, 16}};
    EXPECT_EQ(door.CallerBytes(), ExpectedScreen(user, none, false, kShown));
    EXPECT_EQ(door.CallerBytes().find('\x1b'), std::string::npos);
    EXPECT_EQ(door.StdoutBytes(), door.CallerBytes());
  }
}

TEST(StatisticsScreenTest, MissingCounterAndProtocolFilesShowCallOneAndNoProtocol) {
  Host host(Caller());
  ASSERT_EQ(::unlink((host.dir.path() + "BBS.DAT").c_str()), 0);
  ASSERT_EQ(::unlink((host.dir.path() + "PROTOCOL.CFG").c_str()), 0);
  ASSERT_EQ(::unlink((host.dir.path() + "CONFER.CFG").c_str()), 0);
  DoorProcess door(host.Options(DoorOptions::Line::kPty));
  EXPECT_EQ(door.Wait(), 0);
  Shown shown = kShown;
  shown.call_number = "1";
  shown.protocol = "";
  shown.conference = "";
  EXPECT_EQ(door.CallerBytes(), ExpectedScreen(host.user, kBright, true, shown));
}

TEST(StatisticsScreenTest, HostFilesAreFoundWhateverTheirLetterCase) {
  Host host(Caller());
  for (const char* name : {"BBS.DAT", "PROTOCOL.CFG", "CONFER.CFG", "TALLYON.INI"}) {
    std::string lower;
    for (const char* p = name; *p != '\0'; ++p) lower.push_back(static_cast<char>(std::tolower(*p)));
    ASSERT_EQ(::rename((host.dir.path() + name).c_str(), (host.dir.path() + lower).c_str()), 0);
  }
  DoorProcess door(host.Options(DoorOptions::Line::kPty));
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_EQ(door.CallerBytes(), ExpectedScreen(host.user, kBright, true, kShown));
}

TEST(StatisticsScreenTest, TheCallCounterCountsInThirtyTwoBits) {
  Host host(Caller());
  host.dir.WriteFile("BBS.DAT", BbsDat(2147483647));
  DoorProcess door(host.Options(DoorOptions::Line::kPty));
  EXPECT_EQ(door.Wait(), 0);
  Shown shown = kShown;
  shown.call_number = "-2147483648";
  EXPECT_EQ(door.CallerBytes(), ExpectedScreen(host.user, kBright, true, shown));
}

// ---- The pause -----------------------------------------------------------------

TEST(StatisticsPauseTest, ThePromptSitsAtTheFootOfTheCallersPage) {
  struct Case {
    int page_length;
    int line_ends;  // before the prompt, with the title block
  };
  const Case cases[] = {{25, 3}, {24, 2}, {23, 1}, {22, 0}, {21, 2}, {0, 2}, {65535, 2}, {30, 8}};
  for (const Colours& colours : {kBright, kNoTitle}) {
    for (const Case& c : cases) {
      UserRecord user = With(Caller(false), UserRecord::kPageLength, 2, c.page_length);
      Host host(user, colours, "Yes");
      DoorOptions options = host.Options(DoorOptions::Line::kNone);
      options.close_keys = false;
      DoorProcess door(options);
      std::string what = "page length " + std::to_string(c.page_length) +
                         (colours.c[0] == 0 ? " without title" : " with title");
      ASSERT_TRUE(door.WaitForStdout("continue")) << what << "\n" << door.StdoutBytes();
      door.SendKeys("x");
      EXPECT_EQ(door.Wait(), 0) << what;
      int ends = c.line_ends + (colours.c[0] == 0 ? 2 : 0);
      std::string expected = ExpectedScreen(user, colours, true, kShown);
      for (int i = 0; i < ends; ++i) expected += "\r\n";
      expected += PausePrompt(true);
      EXPECT_EQ(door.StdoutBytes(), expected) << what;
    }
  }
}

TEST(StatisticsPauseTest, AnUnendedRowIsEndedByThePause) {
  UserRecord user = With(Caller(false), UserRecord::kRatioType, 2, 9);
  Host host(user, kBright, "Y");
  DoorOptions options = host.Options(DoorOptions::Line::kNone);
  options.keys = "\r";
  DoorProcess door(options);
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_EQ(door.StdoutBytes(),
            ExpectedScreen(user, kBright, true, kShown) + "\r\n\r\n" + PausePrompt(true));
}

TEST(StatisticsPauseTest, AKeyFromEitherSideEndsThePause) {
  for (bool from_caller : {true, false}) {
    UserRecord user = With(Caller(), UserRecord::kAnsiFlag, 1, 0);
    Host host(user, kBright, "Y");
    DoorOptions options = host.Options(DoorOptions::Line::kPty);
    options.close_keys = false;
    DoorProcess door(options);
    ASSERT_TRUE(door.WaitForCaller(PausePrompt(false))) << door.CallerBytes();
    EXPECT_TRUE(door.Running());
    if (from_caller) {
      door.SendCaller("q");
    } else {
      door.SendKeys(" ");
    }
    EXPECT_EQ(door.Wait(), 0) << from_caller;
    Colours none = {{16, 16, 16, 16, 16, 16, 16, 16}};
    EXPECT_EQ(door.CallerBytes(),
              ExpectedScreen(user, none, false, kShown) + "\r\n\r\n" + PausePrompt(false));
    host.ExpectRecordsWrittenBack(from_caller ? "caller's key" : "sysop's key");
  }
}

TEST(StatisticsPauseTest, LosingTheCarrierDuringThePauseEndsWithNinetyNine) {
  Host host(Caller(), kBright, "Y");
  DoorOptions options = host.Options(DoorOptions::Line::kPty);
  options.close_keys = false;
  DoorProcess door(options);
  ASSERT_TRUE(door.WaitForCaller("continue"));
  door.HangUpCaller();
  EXPECT_EQ(door.Wait(), 99);
  std::string out = door.StdoutBytes();
  std::string screen = ExpectedScreen(host.user, kBright, true, kShown) + "\r\n\r\n" +
                       PausePrompt(true);
  EXPECT_EQ(out.substr(0, screen.size()), screen);
  EXPECT_NE(out.find("No carrier..., Exiting with error level 99.", screen.size()),
            std::string::npos);
  host.ExpectRecordsWrittenBack("carrier lost in the pause");
}

TEST(StatisticsPauseTest, NoKeyAtAllEndsThePauseByInactivityWithZero) {
  Host host(Caller(), kBright, "Y");
  DoorOptions options = host.Options(DoorOptions::Line::kPty);
  options.close_keys = false;
  options.env = {{"TALLYON_TEST_INACTIVITY", "1,2"}};
  DoorProcess door(options);
  ASSERT_TRUE(door.WaitForCaller("continue"));
  EXPECT_EQ(door.Wait(), 0);
  host.ExpectRecordsWrittenBack("inactivity in the pause");
}

// ---- The ways the screen is not shown ---------------------------------------------

TEST(StatisticsEndTest, NoDropfileShowsTheBannerOnTheLocalScreenOnly) {
  for (const char* pause : {"N", "Y"}) {
    TempDir host;
    host.WriteFile("TALLYON.INI", IniText(kBright, pause));
    DoorOptions options;
    options.args = {"-N1"};
    options.host_dir = host.path();
    options.line = DoorOptions::Line::kPty;
    options.close_keys = false;  // the door must not wait for a key
    DoorProcess door(options);
    EXPECT_EQ(door.Wait(), 0) << pause;
    EXPECT_EQ(door.StdoutBytes(), Banner() + "  No dropfile!\r\n  " + kEsc +
                                      "[0;37mUsage: TALLYON -N[Node Number]\r\n")
        << pause;
    EXPECT_EQ(door.CallerBytes(), "");
    EXPECT_FALSE(host.Exists("PCEDOOR.DA1"));
  }
}

TEST(StatisticsEndTest, NoIniFileEndsWith255AndTheCallerGetsTheMessageInColour) {
  // A caller without ANSI gets colour here all the same; the file in the host
  // directory does not count: it belongs in the current directory.
  UserRecord user = With(Caller(), UserRecord::kAnsiFlag, 1, 0);
  Host host(user);
  TempDir elsewhere;
  DoorOptions options = host.Options(DoorOptions::Line::kPty);
  options.cwd = elsewhere.path();
  DoorProcess door(options);
  EXPECT_EQ(door.Wait(), 255);
  const std::string message = "  " + kEsc + "[0;1;37mERROR 255" + kEsc +
                              "[0;37m: File TALLYON.INI is not found!\r\n"
                              "  This file must be in the current directory!\r\n";
  EXPECT_EQ(door.CallerBytes(), message);
  EXPECT_EQ(door.StdoutBytes(), Banner() + message);
  host.ExpectRecordsWrittenBack("no TALLYON.INI");
}

TEST(StatisticsEndTest, AHostFileShorterThanARecordIsARunTimeError) {
  struct Case {
    const char* file;
    std::string bytes;
  };
  // The caller is in conference 3: past the end of a CONFER.CFG of one record and a bit.
  const Case cases[] = {
      {"BBS.DAT", std::string(130, '\x01')},
      {"BBS.DAT", ""},
      {"PROTOCOL.CFG", std::string(200, 'p')},
      {"CONFER.CFG", ConferRecord("Only") + std::string(10, 'c')},
  };
  for (const Case& c : cases) {
    Host host(Caller());
    host.dir.WriteFile(c.file, c.bytes);
    DoorProcess door(host.Options(DoorOptions::Line::kPty));
    EXPECT_EQ(door.Wait(), 0) << c.file;  // after the error screen
    EXPECT_NE(door.StdoutBytes().find(std::string(c.file) + ": read past the end"),
              std::string::npos)
        << c.file << "\n" << door.StdoutBytes();
    const std::string screen = ExpectedErrorScreen(
        DoorBinaryPath(), true, "  I/O ERROR: Disk read error, read past eof on Typed File");
    const std::string caller = door.CallerBytes();
    if (std::string(c.file) != "CONFER.CFG") {
      EXPECT_EQ(caller, screen) << c.file;  // read before anything else is shown
    } else {
      ASSERT_GT(caller.size(), screen.size());
      EXPECT_EQ(caller.substr(caller.size() - screen.size()), screen);
    }
    host.ExpectRecordsWrittenBack(c.file);
  }
}

// The caller hangs up while the door asks the caller's terminal for its character set,
// after the line was opened with the carrier there: the first output of the screen
// finds the carrier gone.
TEST(StatisticsEndTest, LosingTheCarrierAsTheScreenStartsEndsWithNinetyNine) {
  Host host(Caller());
  DoorOptions options = host.Options(DoorOptions::Line::kPty);
  options.env.emplace_back("TALLYON_CALLER_CHARSET", "auto");
  DoorProcess door(options);
  ASSERT_TRUE(door.WaitForCaller("\x1b[6n\xC3\xA9\x1b[6n")) << door.StdoutBytes();
  door.HangUpCaller();
  EXPECT_EQ(door.Wait(), 99);
  EXPECT_EQ(door.StdoutBytes(), "No carrier..., Exiting with error level 99.\r\n");
  host.ExpectRecordsWrittenBack("carrier lost before the screen");
}

}  // namespace
}  // namespace tallyon::testing
