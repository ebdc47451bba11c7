// The door's exit levels for its command line and for a caller's line that cannot be
// used, with the exact texts the sysop sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "support/door_process.h"
#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

const std::string kRule(25, '\xC4');

// A pty made by the test itself: {master, slave path}.
struct OwnPty {
  int master = -1;
  int slave = -1;
  std::string path;
  OwnPty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    path = ptsname(master);
    slave = open(path.c_str(), O_RDWR | O_NOCTTY);
  }
  ~OwnPty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

int RunToEnd(DoorOptions options, std::string* out = nullptr) {
  DoorProcess door(options);
  int level = door.Wait();
  if (out != nullptr) *out = door.StdoutBytes();
  return level;
}

TEST(SessionExitTest, SwitchHelpEndsWithZero) {
  TempDir host;
  std::string out;
  EXPECT_EQ(RunToEnd({.args = {"-?"}, .host_dir = host.path()}, &out), 0);
  std::string expected =
      "\r\n Valid command line switches for all doors written with QORVEX V2.66\r\n\r\n"
      " -A  Force no ANSI color switch\r\n"
      " -C  Force no carrier checking switch\r\n"
      " -D  Force no direct screen writes switch\r\n"
      " -L  Force local mode switch\r\n"
      " -N  Node number switch\r\n"
      " -T  Time limit override switch\r\n"
      " -Q  Local quiet mode switch\r\n"
      " -?  This help screen switch\r\n\r\n"
      " " + kRule + "[ QORVEX V2.66 ]" + kRule + "\r\n";
  EXPECT_EQ(out, expected);
}

TEST(SessionExitTest, EveryCommandLineFaultEndsWithTwo) {
  const std::string expected =
      "\r\nQORVEX 2.66: Abnormal termination.\r\n"
      "ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9\r\n"
      "\r\nUse /? or -? for help with command line switches...\r\n\r\n";
  const std::vector<std::vector<std::string>> cases = {
      {"-N12"}, {"X"}, {"5"}, {"-"}, {"-N12", "-?"}, {"-N1", ""}};
  TempDir host;
  WriteNodeFiles(host, 1, RemoteCaller(), PlainConfig());
  std::string record = host.ReadFile("PCEDOOR.DA1");
  for (const auto& args : cases) {
    std::string out;
    EXPECT_EQ(RunToEnd({.args = args, .host_dir = host.path()}, &out), 2) << args[0];
    EXPECT_EQ(out, expected) << args[0];
  }
  EXPECT_EQ(host.ReadFile("PCEDOOR.DA1"), record);  // nothing loaded, nothing written
}

std::string PortFailureText(const char* text, int number) {
  return std::string("\r\n") + text + "\a\r\nError code: " + std::to_string(number) + "\r\n";
}

TEST(SessionExitTest, ALineThatCannotBeOpenedEndsWithItsStatus) {
  struct Case {
    const char* name;
    UserRecord user;
    std::vector<std::pair<std::string, std::string>> env;
    int level;
  };
  const Case cases[] = {
      {"no such device", RemoteCaller(1), {{"TALLYON_COM1", "/nonexistent/ttyX"}}, 202},
      {"not a tty", RemoteCaller(1), {{"TALLYON_COM1", "/dev/null"}}, 202},
      {"COM 9", RemoteCaller(9), {}, 202},
      {"COM 0", RemoteCaller(0), {}, 202},
      {"no descriptor named", FossilCaller(), {}, 134},
      {"descriptor not open", FossilCaller(), {{"TALLYON_LINE_FD", "77"}}, 134},
      {"descriptor garbage", FossilCaller(), {{"TALLYON_LINE_FD", "x1"}}, 134},
  };
  for (const Case& c : cases) {
    TempDir host;
    WriteNodeFiles(host, 1, c.user, PlainConfig());
    std::string out;
    int level = RunToEnd({.args = {"-N1", "-T"}, .host_dir = host.path(), .env = c.env}, &out);
    EXPECT_EQ(level, c.level) << c.name;
    EXPECT_EQ(out, PortFailureText("Failed to open port...", c.level)) << c.name;
    // The records go back unchanged (-T: minutes as read).
    EXPECT_EQ(host.ReadFile("PCEDOOR.DA1"), Bytes(c.user)) << c.name;
  }
}

TEST(SessionExitTest, ADeviceHeldByAnotherProgramIsBusy) {
  OwnPty pty;
  ASSERT_EQ(flock(pty.slave, LOCK_EX | LOCK_NB), 0);
  TempDir host;
  WriteNodeFiles(host, 1, RemoteCaller(1), PlainConfig());
  std::string out;
  EXPECT_EQ(RunToEnd({.args = {"-N1"}, .host_dir = host.path(), .env = {{"TALLYON_COM1", pty.path}}},
                     &out),
            84);
  EXPECT_EQ(out, PortFailureText("Failed to open port...", 84));
}

TEST(SessionExitTest, NoCarrierAtOpenEndsWithNinetyNine) {
  TempDir host;
  WriteNodeFiles(host, 1, FossilCaller(), PlainConfig());
  std::string out;
  EXPECT_EQ(RunToEnd({.args = {"-N1"}, .host_dir = host.path(),
                      .line = DoorOptions::Line::kTelnet, .hang_up_first = true},
                     &out),
            99);
  EXPECT_EQ(out, PortFailureText("No carrier...", 99));
}

}  // namespace
}  // namespace tallyon::testing
