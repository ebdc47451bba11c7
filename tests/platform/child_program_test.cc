#include "platform/child_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/host_dir.h"

namespace tallyon {
namespace {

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

// Sets COMSPEC for one test and puts it back afterwards.
class ComspecSetting {
 public:
  explicit ComspecSetting(const std::string& value) {
    const char* saved = std::getenv("COMSPEC");
    had_ = saved != nullptr;
    if (had_) saved_ = saved;
    ::setenv("COMSPEC", value.c_str(), 1);
  }
  ~ComspecSetting() {
    if (had_) {
      ::setenv("COMSPEC", saved_.c_str(), 1);
    } else {
      ::unsetenv("COMSPEC");
    }
  }

 private:
  bool had_ = false;
  std::string saved_;
};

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
    ComspecSetting comspec(script);
    auto child = MakeChildProgram(keys[0], screen[1], -1);
    child->SetChildEnv("PROMPT=first");
    child->SetChildEnv("PROMPT=Type \"EXIT\"$_$p$g");
    child->SetChildEnv("PS1=ps1 value");
    EXPECT_TRUE(child->RunShell());
  }
  ::close(screen[1]);
  char answer[64] = {};
  const ssize_t n = ::read(screen[0], answer, sizeof answer - 1);
  EXPECT_EQ(std::string(answer, n > 0 ? static_cast<std::size_t>(n) : 0), "got exit\n");
  const std::string env = dir.ReadFile("record.env");
  EXPECT_NE(env.find("\nPROMPT=Type \"EXIT\"$_$p$g\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("PROMPT=first"), std::string::npos);
  EXPECT_NE(env.find("\nPS1=ps1 value\n"), std::string::npos) << env;
  // 0, 1, 2 and the descriptor ls itself opens to read the list.
  EXPECT_EQ(dir.ReadFile("record.fds"), "0\n1\n2\n3\n");
  for (int fd : {keys[0], keys[1], screen[0], own, leaked}) ::close(fd);
}

TEST(ChildProgramTest, AShellThatIsNotThereIsNotStarted) {
  ComspecSetting comspec("no-such-interpreter-here");
  auto child = MakeChildProgram(-1, -1, -1);
  EXPECT_FALSE(child->RunShell());
}

}  // namespace
}  // namespace tallyon
