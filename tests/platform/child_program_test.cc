#include "platform/child_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/host_dir.h"
#include "platform/held_child.h"
#include "platform/port_test_helpers.h"

namespace tallyon {
namespace {

using testing::HeldChild;
using testing::ReadToEnd;
using testing::WaitForExit;
using testing::TempDir;

TEST(ShellProgramTest, ComspecThenShellThenBinSh) {
  struct Case {
    const char* comspec;
    const char* shell;
    const char* program;
  };
  const Case cases[] = {
      {"/opt/cmd", "/bin/bash", "/opt/cmd"}, {nullptr, "/bin/bash", "/bin/bash"},
      {"", "/bin/bash", "/bin/bash"},        {nullptr, nullptr, "/bin/sh"},
      {"", "", "/bin/sh"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShellProgram(c.comspec, c.shell), c.program);
}

TEST(ShellProgramTest, ProgramsAreFoundAsExecveRunsThem) {
  TempDir dir;
  dir.WriteFile("tool", "#!/bin/sh\n");
  dir.WriteFile("plain", "not executable");
  ASSERT_EQ(::chmod((dir.path() + "tool").c_str(), 0755), 0);
  const std::string path = "/nonexistent:" + dir.path();
  EXPECT_EQ(FindProgram("tool", path.c_str()), dir.path() + "/tool");
  EXPECT_EQ(FindProgram("plain", path.c_str()), "");
  EXPECT_EQ(FindProgram("missing", path.c_str()), "");
  EXPECT_EQ(FindProgram("/any/path with space", path.c_str()), "/any/path with space");
  EXPECT_EQ(FindProgram("", path.c_str()), "");
}

TEST(ShellProgramTest, SettingsGoOverTheEnvironment) {
  const std::vector<std::string> base = {"HOME=/root", "PROMPT=$p$g", "PS1=$ ", "PSX=keep"};
  const std::vector<std::string> merged = MergeEnvironment(base, {"PROMPT=new", "PS1=>"});
  EXPECT_EQ(merged, (std::vector<std::string>{"HOME=/root", "PSX=keep", "PROMPT=new", "PS1=>"}));
}

// The interpreter's names with COMSPEC set to `comspec`, as the environment gives them.
ShellNames Comspec(const std::string& comspec) { return ShellNames{.comspec = comspec, .shell = "", .path = std::nullopt}; }

// The interpreter really runs: a script records its environment and its descriptors
// into files, reads a line from its keyboard and answers on its screen.
TEST(ChildProgramTest, TheShellRunsWithItsSettingsAndOnlyItsStreams) {
  TempDir dir;
  const std::string script = dir.path() + "shell.sh";
  const std::string record = dir.path() + "record";
  dir.WriteFile("shell.sh", "#!/bin/sh\n"
                            "env > '" + record + ".env'\n"
                            "ls /proc/self/fd > '" + record + ".fds'\n"
                            "read line\n"
                            "echo \"got $line\"\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  int keys[2];
  int screen[2];
  ASSERT_EQ(::pipe2(keys, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(screen, O_CLOEXEC), 0);
  // Stand for the caller's line: one of the door's own, and one left open for the
  // door by a host without close-on-exec.
  const int own = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(own, 0);
  ASSERT_GE(leaked, 0);
  ASSERT_EQ(::write(keys[1], "exit\n", 5), 5);
  {
    auto child = MakeChildProgram(keys[0], screen[1], -1, Comspec(script));
    child->SetChildEnv("PROMPT=first");
    child->SetChildEnv("PROMPT=Type \"EXIT\"$_$p$g");
    child->SetChildEnv("PS1=ps1 value");
    EXPECT_TRUE(child->RunShell());
  }
  ::close(screen[1]);
  EXPECT_EQ(ReadToEnd(screen[0]), "got exit\n");
  const std::string env = dir.ReadFile("record.env");
  EXPECT_NE(env.find("\nPROMPT=Type \"EXIT\"$_$p$g\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("PROMPT=first"), std::string::npos);
  EXPECT_NE(env.find("\nPS1=ps1 value\n"), std::string::npos) << env;
  // 0, 1, 2 and the descriptor ls itself opens to read the list.
  EXPECT_EQ(dir.ReadFile("record.fds"), "0\n1\n2\n3\n");
  for (int fd : {keys[0], keys[1], screen[0], own, leaked}) ::close(fd);
}

// The state letter of a process ('Z' a zombie); 0 once it is gone.
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '\0';
}

bool ProcessEnds(pid_t pid) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(testing::kPatientMs);
  while (std::chrono::steady_clock::now() < end) {
    const char state = ProcessState(pid);
    if (state == '\0' || state == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

pid_t PidIn(const TempDir& dir, const std::string& name) {
  return static_cast<pid_t>(std::atoi(dir.ReadFile(name).c_str()));
}

// A shell that ends by itself, as a login session ends: what it left running is hung
// up, in its own group (job control) or in the shell's; a nohup job is let run,
// holding none of the door's descriptors; a child the door had before is not touched.
TEST(ChildProgramTest, WhatTheShellLeftIsHungUpAndANohupJobRunsOn) {
  TempDir dir;
  dir.WriteFile("shell.sh", "#!/bin/bash\n"
                            "cd '" + dir.path() + "'\n"
                            "sleep 300 &\n"
                            "echo $! > plain\n"
                            "set -m\n"
                            "sleep 300 &\n"
                            "echo $! > job\n"
                            "nohup sleep 300 >/dev/null 2>&1 &\n"
                            "echo $! > kept\n"
                            "ps -o pgid= -p $! > kept.group\n");
  ASSERT_EQ(::chmod((dir.path() + "shell.sh").c_str(), 0755), 0);
  HeldChild held(7);
  const pid_t own = held.pid();
  ASSERT_GT(own, 0);
  const int leaked = ::open("/dev/null", O_RDONLY);  // as a host may leave the line
  ASSERT_GE(leaked, 0);
  {
    auto child = MakeChildProgram(-1, -1, -1, Comspec(dir.path() + "shell.sh"));
    EXPECT_TRUE(child->RunShell());
  }
  const pid_t plain = PidIn(dir, "plain");
  const pid_t job = PidIn(dir, "job");
  const pid_t kept = PidIn(dir, "kept");
  ASSERT_GT(plain, 0);
  ASSERT_GT(job, 0);
  ASSERT_GT(kept, 0);
  EXPECT_EQ(PidIn(dir, "kept.group"), kept);  // job control put it in a group of its own
  EXPECT_TRUE(ProcessEnds(plain));
  EXPECT_TRUE(ProcessEnds(job));
  EXPECT_EQ(ProcessState(kept), 'S');
  std::vector<std::string> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(kept) + "/fd")) {
    fds.push_back(entry.path().filename().string());
  }
  std::sort(fds.begin(), fds.end());
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
  int status = 0;
  EXPECT_EQ(::waitpid(own, &status, WNOHANG), 0) << "the door's own child was touched";
  held.LetGo();
  ASSERT_TRUE(WaitForExit(own, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
  ::kill(kept, SIGKILL);
  WaitForExit(kept, &status);  // the door's child since the shell left it
  for (pid_t pid : {plain, job}) ::waitpid(pid, &status, WNOHANG);
  ::close(leaked);
}

TEST(ChildProgramTest, AShellThatIsNotThereIsNotStarted) {
  auto child = MakeChildProgram(-1, -1, -1, Comspec("no-such-interpreter-here"));
  EXPECT_FALSE(child->RunShell());
}

}  // namespace
}  // namespace tallyon
