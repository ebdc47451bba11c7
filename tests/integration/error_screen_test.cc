// The run-time error screen through the real door: a host file shorter than its
// record, a carrier gone before the screen, and the fatal signals, with the caller's
// bytes, the sysop's stream, the exit code and the node files compared exactly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/door_process.h"
#include "support/expected_error_screen.h"
#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

// A remote caller on node 1 with ANSI, a pausing screen and every host file.
struct ErrorHost {
  TempDir dir;
  ErrorHost() {
    WriteNodeFiles(dir, 1, RemoteCaller(1), PlainConfig());
    dir.WriteFile("TALLYON.INI", PausingIni());
    dir.WriteFile("BBS.DAT", std::string(131, '\0'));
    dir.WriteFile("PROTOCOL.CFG", std::string(380, '\0'));
    dir.WriteFile("CONFER.CFG", std::string(718, '\0'));
  }
  DoorOptions Options(std::vector<std::pair<std::string, std::string>> env = {}) const {
    DoorOptions options;
    options.args = {"-N1", "-T"};
    options.host_dir = dir.path();
    options.line = DoorOptions::Line::kPty;
    options.env = std::move(env);
    return options;
  }
};

const std::string kReadError = "  I/O ERROR: Disk read error, read past eof on Typed File";

TEST(ErrorScreenRunTest, AShortBbsDatShowsTheScreenAndEndsWithZero) {
  ErrorHost host;
  host.dir.WriteFile("BBS.DAT", std::string(100, '\x01'));
  const std::string user = host.dir.ReadFile("PCEDOOR.DA1");
  const std::string config = host.dir.ReadFile("EXPRESS.CF1");
  DoorProcess door(host.Options());
  EXPECT_EQ(door.Wait(), 0);
  const std::string screen = ExpectedErrorScreen(DoorBinaryPath(), true, kReadError);
  EXPECT_EQ(door.CallerBytes(), screen);
  EXPECT_EQ(door.StdoutBytes(), screen + "Run-time error 100: BBS.DAT: read past the end\r\n");
  EXPECT_EQ(host.dir.ReadFile("PCEDOOR.DA1"), user);  // -T: written back as read
  EXPECT_EQ(host.dir.ReadFile("EXPRESS.CF1"), config);
}

// The screen's lines pass the output engine like any text: a macro in the program's
// path is expanded, and one that fails (a CONFER.CFG shorter than a record) stops the
// screen there without bringing the door down.
TEST(ErrorScreenRunTest, AnErrorWhileTheScreenIsShownStopsOnlyTheScreen) {
  ErrorHost host;
  host.dir.WriteFile("BBS.DAT", std::string(100, '\x01'));
  host.dir.WriteFile("CONFER.CFG", "short");
  const std::string program = host.dir.path() + "door@CONFNAME@/tallyon";
  host.dir.WriteFile("door@CONFNAME@/tallyon", "");
  std::filesystem::copy_file(DoorBinaryPath(), program,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  DoorOptions options = host.Options();
  options.program = program;
  DoorProcess door(options);
  EXPECT_EQ(door.Wait(), 0);
  const std::string screen = ExpectedErrorScreen(program, true, kReadError);
  const std::string shown = screen.substr(0, screen.find("  namely: "));
  EXPECT_EQ(door.CallerBytes(), shown);
  EXPECT_EQ(door.StdoutBytes(), shown + "Run-time error 100: CONFER.CFG: read past the end\r\n" +
                                    "Run-time error 100: BBS.DAT: read past the end\r\n");
}

// The caller hangs up while the door asks the caller's terminal for its character set,
// before the screen; BBS.DAT, read next, is short. The records are already back when
// the error screen finds the carrier gone.
TEST(ErrorScreenRunTest, ACarrierGoneBeforeTheScreenEndsWithNinetyNine) {
  ErrorHost host;
  host.dir.WriteFile("BBS.DAT", "short");
  const std::string user = host.dir.ReadFile("PCEDOOR.DA1");
  DoorProcess door(host.Options({{"TALLYON_CALLER_CHARSET", "auto"}}));
  const std::string probe = "\x1b[6n\xC3\xA9\x1b[6n";
  ASSERT_TRUE(door.WaitForCaller(probe)) << door.StdoutBytes();
  door.HangUpCaller();
  EXPECT_EQ(door.Wait(), 99);
  EXPECT_EQ(door.CallerBytes(), probe);
  EXPECT_EQ(door.StdoutBytes(), "No carrier..., Exiting with error level 99.\r\n");
  EXPECT_EQ(host.dir.ReadFile("PCEDOOR.DA1"), user);
}

// A fault stops the door after its start: the prepared screen reaches the caller and
// the sysop's stream, the door ends with 0, and the node files stay as the host wrote
// them. They are shorter than their records, so any write-back would show.
TEST(ErrorScreenRunTest, FatalSignalsShowTheScreenAndLeaveTheRecordsAlone) {
  struct Case {
    const char* fault;
    const char* error_line;
  };
  const Case cases[] = {
      {"segv", "  FATAL ERROR: Bad pointer operation"},
      {"bus", "  FATAL ERROR: Bad pointer operation"},
      {"ill", "  FATAL ERROR: Bad floating point operation"},
      {"fpe", "  FATAL ERROR: Division by zero"},
  };
  for (const Case& c : cases) {
    ErrorHost host;
    const std::string user = Bytes(RemoteCaller(1)).substr(0, 1400);
    const std::string config = Bytes(PlainConfig()).substr(0, 6000);
    host.dir.WriteFile("PCEDOOR.DA1", user);
    host.dir.WriteFile("EXPRESS.CF1", config);
    DoorProcess door(host.Options({{"TALLYON_TEST_FAULT", c.fault}}));
    EXPECT_EQ(door.Wait(), 0) << c.fault;
    const std::string screen = ExpectedErrorScreen(DoorBinaryPath(), true, c.error_line);
    EXPECT_EQ(door.CallerBytes(), screen) << c.fault;
    const std::string out = door.StdoutBytes();
    ASSERT_GE(out.size(), screen.size()) << c.fault << "\n" << out;
    EXPECT_EQ(out.substr(out.size() - screen.size()), screen) << c.fault;
    EXPECT_EQ(host.dir.ReadFile("PCEDOOR.DA1"), user) << c.fault;
    EXPECT_EQ(host.dir.ReadFile("EXPRESS.CF1"), config) << c.fault;
  }
}

// The prepared screen is in the caller's line form: a caller whose terminal takes
// UTF-8 gets the rules as UTF-8 characters, as every other text of the door.
TEST(ErrorScreenRunTest, AFatalSignalsScreenIsInTheCallersCharacterSet) {
  ErrorHost host;
  DoorProcess door(host.Options({{"TALLYON_TEST_FAULT", "fpe"}, {"TALLYON_CALLER_CHARSET", "utf8"}}));
  EXPECT_EQ(door.Wait(), 0);
  std::string expected;
  for (char c : ExpectedErrorScreen(DoorBinaryPath(), true, "  FATAL ERROR: Division by zero")) {
    expected += c == '\xC4' ? std::string("\u2500") : std::string(1, c);
  }
  EXPECT_EQ(door.CallerBytes(), expected);
}

// A caller on a pair of pipes (keys on stdin, bytes on stdout): the screen goes to
// the line's output, which is not the descriptor it reads.
TEST(ErrorScreenRunTest, AFatalSignalsScreenGoesToAPipeLinesOutput) {
  ErrorHost host;
  WriteNodeFiles(host.dir, 1, FossilCaller(), PlainConfig());
  DoorOptions options;
  options.args = {"-N1", "-T"};
  options.host_dir = host.dir.path();
  options.close_keys = false;
  options.no_terminal = true;
  options.env = {{"TALLYON_LINE_FD", "0"}, {"TALLYON_TEST_FAULT", "segv"}};
  DoorProcess door(options);
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_EQ(door.StdoutBytes(),
            ExpectedErrorScreen(DoorBinaryPath(), true, "  FATAL ERROR: Bad pointer operation"));
}

}  // namespace
}  // namespace tallyon::testing
