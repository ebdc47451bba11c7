// The sysop's shell through the real door: Alt-J (ESC j) at the pause runs the
// program SHELL names, which records its environment and descriptors; the caller
// waits and the door goes on afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "support/door_process.h"
#include "support/host_dir.h"
#include "support/tmux_pane.h"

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
  bool WaitForStart(const std::string& name = "record.started") const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatientMs);
    while (std::chrono::steady_clock::now() < end) {
      if (dir.Exists(name) && !dir.ReadFile(name).empty()) return true;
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

// True once the process is gone (or only a zombie is left of it).
bool ProcessGone(pid_t pid) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatientMs);
  while (std::chrono::steady_clock::now() < end) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string fields;
    std::getline(stat, fields);
    const std::size_t close = fields.rfind(')');
    if (close != std::string::npos && close + 2 < fields.size() && fields[close + 2] == 'Z') {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// An end signal while the shell runs hangs up the shell's whole process group: what
// the shell started in the background goes with it, and a shell and child that
// ignore the hang-up are killed after the grace time.
TEST(DosShellRunTest, TheShellsBackgroundChildrenDoNotOutliveTheDoor) {
  struct Case {
    const char* name;
    const char* script;
    int signo;
    int level;
  };
  const Case cases[] = {
      {"SIGTERM", "sleep 300 &\necho $! > '%child'\nwait\n", SIGTERM, 255},
      {"SIGHUP", "sleep 300 &\necho $! > '%child'\nwait\n", SIGHUP, 99},
      {"hang-up ignored", "trap '' HUP\nsleep 300 &\necho $! > '%child'\nwhile :; do wait; done\n",
       SIGTERM, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir names;
    std::string script = c.script;
    const std::string child_file = names.path() + "child";
    script.replace(script.find("%child"), 6, child_file);
    ShellHost host(script);
    DoorProcess door(host.Options());
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatientMs);
    while (names.ReadFile("child").empty() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const pid_t child = static_cast<pid_t>(std::atoi(names.ReadFile("child").c_str()));
    ASSERT_GT(child, 0) << door.StdoutBytes();
    door.Signal(c.signo);
    EXPECT_EQ(door.Wait(), c.level);
    EXPECT_TRUE(ProcessGone(child)) << "the shell's background child outlived the door";
    if (!ProcessGone(child)) ::kill(child, SIGKILL);
  }
}


// The process group a process is in; -1 once it is gone.
pid_t GroupOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string fields;
  std::getline(stat, fields);
  const std::size_t close = fields.rfind(')');
  if (close == std::string::npos) return -1;
  int parent = 0;
  int group = -1;
  char state = 0;
  if (std::sscanf(fields.c_str() + close + 1, " %c %d %d", &state, &parent, &group) != 3) return -1;
  return group;
}

// True while the process runs (not a zombie).
bool ProcessRuns(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string fields;
  std::getline(stat, fields);
  const std::size_t close = fields.rfind(')');
  return close != std::string::npos && close + 2 < fields.size() && fields[close + 2] != 'Z';
}

// A sysop's interactive bash on a real terminal (a tmux pane), with job control: each
// job started with & is a process group of its own.
class ShellJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash";
    WriteNodeFiles(host_, 1, LocalCaller(), PlainConfig());
    host_.WriteFile("TALLYON.INI", PausingIni());
    pane_ = std::make_unique<TmuxPane>("jobs", host_.path());
    pane_->Line("HOME=" + Quote(host_.path()) + " HISTFILE=/dev/null COMSPEC= SHELL=/bin/bash PCEXPRESS=" +
                Quote(host_.path()) + " " + Quote(TALLYON_BINARY) + " -N1; echo EXIT=$?");
    ASSERT_TRUE(pane_->WaitFor("Enter to continue")) << pane_->Screen();
    pane_->Keys("M-j");
    // bash's own startup files may set a prompt of their own
    pane_->Line("echo shell-rea''dy");
    ASSERT_TRUE(pane_->WaitFor("shell-ready")) << pane_->Screen();
  }
  void TearDown() override {
    for (pid_t pid : started_) {
      if (pid > 0) ::kill(pid, SIGKILL);
    }
  }
  // Runs a command in the shell that writes a pid into `name` and waits until it has.
  pid_t Started(const std::string& command, const std::string& name) {
    pane_->Line(command + " echo $! > " + Quote(host_.path() + name) + "; echo " + name + "-wr''itten");
    EXPECT_TRUE(pane_->WaitFor(name + "-written")) << pane_->Screen();
    const pid_t pid = static_cast<pid_t>(std::atoi(host_.ReadFile(name).c_str()));
    started_.push_back(pid);
    return pid;
  }

  TempDir host_;
  std::unique_ptr<TmuxPane> pane_;
  std::vector<pid_t> started_;
};

// SIGTERM while the shell runs: a nohup job and a job that catches the hang-up, each in
// a group of its own, are ended with the shell, and the door ends as before.
TEST_F(ShellJobsTest, AnEndSignalEndsEveryJobOfTheShell) {
  const pid_t nohup = Started("nohup sleep 1000 >/dev/null 2>&1 &", "nohup.pid");
  const pid_t trapping =
      Started("sh -c 'trap \"echo caught\" HUP; while :; do sleep 1; done' &", "trap.pid");
  pane_->Line("echo $PPID > door.pid; echo $$ > shell.pid; echo pids-wr''itten");
  ASSERT_TRUE(pane_->WaitFor("pids-written")) << pane_->Screen();
  const pid_t door = static_cast<pid_t>(std::atoi(host_.ReadFile("door.pid").c_str()));
  const pid_t shell = static_cast<pid_t>(std::atoi(host_.ReadFile("shell.pid").c_str()));
  ASSERT_GT(nohup, 0);
  ASSERT_GT(trapping, 0);
  ASSERT_GT(door, 0);
  // Job control is on: the jobs are out of the shell's group.
  EXPECT_EQ(GroupOf(nohup), nohup);
  EXPECT_EQ(GroupOf(trapping), trapping);
  EXPECT_NE(GroupOf(shell), GroupOf(nohup));

  ASSERT_EQ(::kill(door, SIGTERM), 0);
  EXPECT_TRUE(pane_->WaitFor("EXIT=255")) << pane_->Screen();
  EXPECT_TRUE(ProcessGone(nohup)) << "a nohup job outlived the door";
  EXPECT_TRUE(ProcessGone(trapping)) << "a job that catches the hang-up outlived the door";
  EXPECT_TRUE(ProcessGone(shell));
}

// The sysop types exit: a plain job is hung up as at the end of a login session; a
// nohup job was started to outlive the shell and runs on, and the door goes on and ends
// normally without it.
TEST_F(ShellJobsTest, AfterExitAPlainJobIsHungUpAndANohupJobRunsOn) {
  const pid_t nohup = Started("nohup sleep 1000 >/dev/null 2>&1 &", "nohup.pid");
  const pid_t plain = Started("sleep 1000 &", "plain.pid");
  ASSERT_GT(nohup, 0);
  ASSERT_GT(plain, 0);
  EXPECT_EQ(GroupOf(plain), plain);
  pane_->Line("exit");
  ASSERT_TRUE(pane_->WaitFor("Thnx for waiting.")) << pane_->Screen();
  EXPECT_TRUE(ProcessGone(plain)) << "a plain job outlived the shell";
  EXPECT_TRUE(ProcessRuns(nohup));
  pane_->Enter();
  EXPECT_TRUE(pane_->WaitFor("EXIT=0")) << pane_->Screen();
  EXPECT_TRUE(ProcessRuns(nohup));
}

}  // namespace
}  // namespace tallyon::testing
