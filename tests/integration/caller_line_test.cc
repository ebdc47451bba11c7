// A whole run with a remote caller: the line on a pty and on a telnet socket, the
// records written back, and the ways a run is ended from outside.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/count.h"
#include "support/door_process.h"
#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

constexpr char kPausePrompt[] = "Enter to continue";

struct Host {
  TempDir dir;
  UserRecord user;
  NodeConfig config = PlainConfig();
  explicit Host(UserRecord caller) : user(caller) {
    WriteNodeFiles(dir, 1, user, config);
    dir.WriteFile("TALLYON.INI", PausingIni());
  }
  // The caller record as it must be after the run, given the minutes left.
  std::string UserAfter(std::int16_t minutes) const {
    UserRecord after = user;
    after.SetMinutesLeft(minutes);
    return Bytes(after);
  }
};

DoorOptions Options(const Host& host, DoorOptions::Line line, std::vector<std::string> args) {
  DoorOptions options;
  options.args = std::move(args);
  options.host_dir = host.dir.path();
  options.line = line;
  return options;
}

TEST(CallerLineTest, PtyCallerSeesTheScreenAndTheRecordsGoBack) {
  Host host(RemoteCaller(1));
  DoorProcess door(Options(host, DoorOptions::Line::kPty, {"-N1"}));
  ASSERT_TRUE(door.WaitForCaller(kPausePrompt)) << door.StdoutBytes();
  door.SendCaller("\r");
  EXPECT_EQ(door.Wait(), 0);
  // The sysop saw exactly what the caller got.
  EXPECT_EQ(door.StdoutBytes(), door.CallerBytes());
  std::string user = host.dir.ReadFile("PCEDOOR.DA1");
  // The minutes left are those at the end: 60, or 59 when a minute turned meanwhile.
  EXPECT_TRUE(user == host.UserAfter(60) || user == host.UserAfter(59));
  EXPECT_EQ(host.dir.ReadFile("EXPRESS.CF1"), Bytes(host.config));
}

TEST(CallerLineTest, QuietKeepsBellsFromTheLocalScreenOnly) {
  UserRecord caller = RemoteCaller(1);
  PutText(caller.bytes.data(), caller.bytes.size(), UserRecord::kLastDate, 9, "12\a34\a");
  Host host(caller);
  DoorProcess door(Options(host, DoorOptions::Line::kPty, {"-N1", "-Q"}));
  ASSERT_TRUE(door.WaitForCaller(kPausePrompt));
  door.SendCaller("\r");
  EXPECT_EQ(door.Wait(), 0);
  std::string caller_bytes = door.CallerBytes();
  EXPECT_NE(caller_bytes.find("12\a34\a"), std::string::npos);
  std::erase(caller_bytes, '\a');
  EXPECT_EQ(door.StdoutBytes(), caller_bytes);
}

TEST(CallerLineTest, NoTimeLimitWriteBackLeavesTheRecordAsRead) {
  Host host(RemoteCaller(1));
  DoorOptions options = Options(host, DoorOptions::Line::kPty, {"-N1", "-T"});
  options.close_keys = false;
  DoorProcess door(options);
  ASSERT_TRUE(door.WaitForCaller(kPausePrompt));
  door.SendKeys("q");  // a key from the sysop's side ends the pause too
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_EQ(host.dir.ReadFile("PCEDOOR.DA1"), Bytes(host.user));
}

// A host that hands the caller's socket over as stderr too (as inetd-style hosts do):
// the door's log lines for the host must never reach the caller.
TEST(CallerLineTest, LogLinesNeverReachACallerWhoseLineIsStderr) {
  Host host(FossilCaller());
  ASSERT_EQ(std::remove((host.dir.path() + "TALLYON.INI").c_str()), 0);
  host.dir.WriteFile("door-on-stderr.sh",
                     "#!/bin/sh\nexec \"$TALLYON_REAL\" \"$@\" 2>&\"$TALLYON_LINE_FD\"\n");
  const std::string wrapper = host.dir.path() + "door-on-stderr.sh";
  ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
  DoorOptions options = Options(host, DoorOptions::Line::kTelnet, {"-N1"});
  options.program = wrapper;
  options.env = {{"TALLYON_REAL", TALLYON_BINARY}, {"TALLYON_LOG", host.dir.path() + "door.log"}};
  DoorProcess door(options);
  EXPECT_EQ(door.Wait(), 255);
  EXPECT_NE(door.StdoutBytes().find("TALLYON.INI"), std::string::npos) << door.StdoutBytes();
  EXPECT_EQ(door.CallerBytes().find("tallyon:"), std::string::npos) << door.CallerBytes();
  // The log file still gets the call's start and end.
  const std::string log = host.dir.ReadFile("door.log");
  EXPECT_EQ(Count(log, "\n"), 2) << log;
  EXPECT_NE(log.find(" end: exit level 255"), std::string::npos) << log;
}

TEST(CallerLineTest, TelnetCallerGetsIacDoubledAndItsCommandsAreNoKeys) {
  UserRecord caller = FossilCaller();
  PutText(caller.bytes.data(), caller.bytes.size(), UserRecord::kLastDate, 9, "12\xFF" "34");
  Host host(caller);
  DoorOptions options = Options(host, DoorOptions::Line::kTelnet, {"-N1", "-T"});
  options.close_keys = false;
  DoorProcess door(options);
  ASSERT_TRUE(door.WaitForCaller(kPausePrompt)) << door.StdoutBytes() << "|" << door.CallerBytes();
  EXPECT_NE(door.CallerBytes().find("12\xFF\xFF" "34"), std::string::npos);
  EXPECT_NE(door.StdoutBytes().find("12\xFF" "34"), std::string::npos);
  // Telnet negotiation from the caller is no key: the pause goes on. The door's
  // answer to the last request shows it has read them all; the BEL that the sysop's
  // Shift-Home sends after it shows the pause still waits for a key.
  const std::string wont_terminal_type = "\xFF\xFC\x18";
  door.SendCaller("\xFF\xFB\x01\xFF\xFD\x03\xFF\xFA\x18\x01\xFF\xF0\xFF\xFD\x18");
  ASSERT_TRUE(door.WaitForCaller(wont_terminal_type)) << door.CallerBytes();
  door.SendKeys("\x1b[1;2H");
  EXPECT_TRUE(door.WaitForCaller(wont_terminal_type + "\a")) << door.CallerBytes();
  door.SendCaller("x");
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_EQ(host.dir.ReadFile("PCEDOOR.DA1"), Bytes(host.user));
}

// A host that runs the door on the caller's own terminal (stdin and stdout, which is
// also the controlling terminal): the caller gets the door's output once, never the
// sysop's screen, and a Ctrl-C typed by the caller is a key, not a Ctrl-Break.
TEST(CallerLineTest, CallersOwnTerminalIsNeverTheSysopsConsole) {
  Host host(FossilCaller());
  DoorProcess door(Options(host, DoorOptions::Line::kStdioPty, {"-N1", "-T"}));
  ASSERT_TRUE(door.WaitForCaller(kPausePrompt)) << door.StdoutBytes();
  // A screen drawn for the sysop would be drawn once more as the run ends.
  door.SendCaller("\x03");
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_EQ(Count(door.CallerBytes(), kPausePrompt), 1) << door.CallerBytes();
  EXPECT_EQ(host.dir.ReadFile("PCEDOOR.DA1"), Bytes(host.user));
}

TEST(CallerLineTest, OutsideEndsDuringThePause) {
  struct Case {
    const char* name;
    int signo;  // 0: the caller hangs up
    int level;
    const char* message;
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, 255, "^C\r\n"},
      {"SIGINT", SIGINT, 255, "^C\r\n"},
      {"SIGHUP", SIGHUP, 99, "No carrier..., Exiting with error level 99.\r\n"},
      {"hang-up", 0, 99, "No carrier..., Exiting with error level 99.\r\n"},
  };
  for (const Case& c : cases) {
    Host host(RemoteCaller(1));
    DoorOptions options = Options(host, DoorOptions::Line::kPty, {"-N1", "-T"});
    options.close_keys = false;
    DoorProcess door(options);
    ASSERT_TRUE(door.WaitForCaller(kPausePrompt)) << c.name;
    if (c.signo != 0) {
      door.Signal(c.signo);
    } else {
      door.HangUpCaller();
    }
    EXPECT_EQ(door.Wait(), c.level) << c.name;
    std::string out = door.StdoutBytes();
    EXPECT_GE(out.size(), std::string(c.message).size());
    EXPECT_EQ(out.substr(out.size() - std::string(c.message).size()), c.message) << c.name;
    EXPECT_EQ(host.dir.ReadFile("PCEDOOR.DA1"), Bytes(host.user)) << c.name;
  }
}

}  // namespace
}  // namespace tallyon::testing
