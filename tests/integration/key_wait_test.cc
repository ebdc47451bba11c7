// The door's key wait as the caller and the sysop meet it: the inactivity warning and
// end, a carrier lost while waiting, and Ctrl-C on the sysop's keyboard.
#include <gtest/gtest.h>

#include <string>

#include "session/node_records.h"
#include "support/count.h"
#include "support/door_process.h"
#include "support/host_dir.h"

namespace tallyon::testing {
namespace {


struct Host {
  TempDir dir;
  explicit Host(const UserRecord& user) {
    WriteDisplayHost(dir, 1, user);
  }
  DoorOptions Options(const std::string& inactivity) const {
    DoorOptions options;
    options.args = {"-N1"};
    options.host_dir = dir.path();
    options.env = {{"TALLYON_TEST_INACTIVITY", inactivity}};
    return options;
  }
};

TEST(KeyWaitTest, InactivityWarnsThenShowsTimeoutAndEndsWithZero) {
  Host host(RemoteCaller());
  host.dir.WriteFile("TIMEOUT.ANS", "\x1b[1;31mYou fell asleep.\r\n");
  DoorOptions options = host.Options("1,3");
  options.line = DoorOptions::Line::kPty;
  DoorProcess door(options);
  EXPECT_EQ(door.Wait(), 0);
  std::string caller = door.CallerBytes();
  EXPECT_EQ(Count(caller, "\x1b[1A\a\aWarning: Inactivity timeout in 2 sec.\x1b[1B"), 1);
  std::size_t warning = caller.find("Warning: Inactivity");
  std::size_t file = caller.find("\x1b[1;31mYou fell asleep.\r\n");
  std::size_t end = caller.find("QORVEX: Inactivity occured at ");
  ASSERT_NE(end, std::string::npos);
  EXPECT_LT(warning, file);
  EXPECT_LT(file, end);
  EXPECT_NE(caller.find(" on ", end), std::string::npos);
  // The local screen saw the same.
  EXPECT_NE(door.StdoutBytes().find("You fell asleep."), std::string::npos);
}

TEST(KeyWaitTest, CallerKeyEndsTheWaitBeforeAnyWarning) {
  Host host(RemoteCaller());
  DoorOptions options = host.Options("3,6");
  options.line = DoorOptions::Line::kPty;
  options.close_keys = false;
  DoorProcess door(options);
  ASSERT_TRUE(door.WaitForCaller("Enter to continue"));
  door.SendCaller("\x1b[A");
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_EQ(door.CallerBytes().find("Warning: Inactivity"), std::string::npos);
}

TEST(KeyWaitTest, CarrierLostWhileWaitingEndsWith99) {
  Host host(RemoteCaller());
  DoorOptions options = host.Options("1,30");
  options.line = DoorOptions::Line::kPty;
  options.close_keys = false;
  DoorProcess door(options);
  ASSERT_TRUE(door.WaitForCaller("Warning: Inactivity timeout in 29 sec."));
  door.HangUpCaller();
  EXPECT_EQ(door.Wait(), 99);
  EXPECT_NE(door.StdoutBytes().find("No carrier..., Exiting with error level 99.\r\n"), std::string::npos);
}

TEST(KeyWaitTest, CtrlCOnTheSysopsKeyboardEndsWith255) {
  Host host(LocalCaller());
  DoorOptions options = host.Options("1,30");
  options.close_keys = false;
  DoorProcess door(options);
  ASSERT_TRUE(door.WaitForStdout("Warning: Inactivity timeout in 29 sec."));
  door.SendKeys("\x03");
  EXPECT_EQ(door.Wait(), 255);
  EXPECT_NE(door.StdoutBytes().find("^C\r\n"), std::string::npos);
}

// A local door whose keyboard has ended (stdin at its end) still ends by the timeout.
TEST(KeyWaitTest, LocalDoorWithoutKeyboardEndsByTimeout) {
  Host host(LocalCaller());
  DoorProcess door(host.Options("1,2"));
  EXPECT_EQ(door.Wait(), 0);
  std::string out = door.StdoutBytes();
  EXPECT_NE(out.find("Warning: Inactivity timeout in 1 sec."), std::string::npos);
  EXPECT_NE(out.find("QORVEX: Inactivity occured at "), std::string::npos);
}

}  // namespace
}  // namespace tallyon::testing
