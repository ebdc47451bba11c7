// The sysop's shell through the real door: Alt-J (ESC j) at the pause runs the
// program SHELL names, which records its environment and descriptors; the caller
// waits and the door goes on afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/door_process.h"
#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

const std::string kPausePrompt = "Enter to continue";

struct ShellHost {
  TempDir dir;
  std::string record;
  // `tail` ends the script: what the shell does after recording.
  explicit ShellHost(const std::string& tail = "") : record(dir.path() + "record") {
    WriteNodeFiles(dir, 1, RemoteCaller(1), PlainConfig());
    dir.WriteFile("TALLYON.INI", PausingIni());
    dir.WriteFile("shell.sh", "#!/bin/sh\n"
                              "env > '" + record + ".env'\n"
                              "ls -l /proc/self/fd > '" + record + ".fds'\n"
                              "echo started > '" + record + ".started'\n" + tail);
    ::chmod((dir.path() + "shell.sh").c_str(), 0755);
  }
  DoorOptions Options() const {
    DoorOptions options;
    options.args = {"-N1", "-T"};
    options.host_dir = dir.path();
    options.line = DoorOptions::Line::kPty;
    options.keys = "\x1bj";  // Alt-J
    // An empty COMSPEC counts as none: SHELL names the interpreter.
    options.env = {{"COMSPEC", ""}, {"SHELL", dir.path() + "shell.sh"}};
    return options;
  }
  bool WaitForStart() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      if (dir.Exists("record.started")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST(DosShellRunTest, TheShellRunsWithThePromptsAndWithoutTheCallersLine) {
  ShellHost host;
  DoorProcess door(host.Options());
  ASSERT_TRUE(door.WaitForCaller("Thnx for waiting.")) << door.CallerBytes();
  const std::string caller = door.CallerBytes();
  const std::size_t left = caller.find("SysOp has left the building...Thnx for waiting.");
  EXPECT_NE(left, std::string::npos) << caller;
  EXPECT_LT(caller.find(kPausePrompt), left);  // at the pause
  // The door goes on: the pause still waits, and a key ends the screen normally.
  door.SendCaller("\r");
  EXPECT_EQ(door.Wait(), 0);

  const std::string env = host.dir.ReadFile("record.env");
  EXPECT_NE(env.find("\nPROMPT=Type \"EXIT\" to return to QORVEX v2.66$_$p$g\n"),
            std::string::npos) << env;
  EXPECT_NE(env.find("\nPS1=Type \"EXIT\" to return to QORVEX v2.66\n$PWD> \n"),
            std::string::npos) << env;
  const std::string fds = host.dir.ReadFile("record.fds");
  EXPECT_NE(fds.find(" 0 -> "), std::string::npos) << fds;
  EXPECT_EQ(fds.find(door.slave_path()), std::string::npos) << fds;
  EXPECT_EQ(fds.find(" 4 -> "), std::string::npos) << fds;  // 0 to 2 and ls's own 3 only
}

// SIGTERM while the shell runs: the shell is hung up and the door ends at once as a
// Ctrl-Break would, without waiting for the sysop.
TEST(DosShellRunTest, AnEndSignalWhileTheShellRunsHangsItUpAndEndsTheDoor) {
  ShellHost host("exec sleep 30\n");
  const std::string record = host.dir.ReadFile("PCEDOOR.DA1");
  DoorProcess door(host.Options());
  ASSERT_TRUE(host.WaitForStart()) << door.StdoutBytes();
  door.Signal(SIGTERM);
  EXPECT_EQ(door.Wait(), 255);
  const std::string caller = door.CallerBytes();
  EXPECT_NE(caller.find("SysOp has left the building..."), std::string::npos) << caller;
  EXPECT_EQ(caller.find("Thnx for waiting."), std::string::npos) << caller;
  EXPECT_EQ(host.dir.ReadFile("PCEDOOR.DA1"), record);  // -T: written back as read
}

}  // namespace
}  // namespace tallyon::testing
