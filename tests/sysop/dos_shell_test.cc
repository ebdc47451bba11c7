#include "sysop/dos_shell.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/child_program.h"
#include "support/fakes.h"

namespace tallyon {
namespace {

using testing::FakeDoor;
using testing::FakeSerialPort;

// Records what the shell was given; `during` runs while the shell "runs".
class FakeChildProgram final : public ChildProgram {
 public:
  std::vector<std::string> settings;
  int runs = 0;
  bool starts = true;
  std::function<void()> during;

  void SetChildEnv(std::string_view setting) override { settings.emplace_back(setting); }
  bool RunShell() override {
    ++runs;
    if (during) during();
    return starts;
  }
};

class DosShellTest : public ::testing::Test {
 protected:
  DosShellTest() : line(fake.UseLine()) { fake.door.platform.child = &child; }
  FakeDoor fake;
  FakeSerialPort& line;
  FakeChildProgram child;
};

TEST_F(DosShellTest, TheShellGetsThePromptsAndTheWholeTerminal) {
  bool terminal_handed_over = false;
  std::string sent_before;
  child.during = [&] {
    terminal_handed_over = fake.keyboard.suspended && fake.screen.suspended;
    sent_before = line.sent;
  };
  DosShell(fake.door);
  EXPECT_EQ(child.runs, 1);
  EXPECT_EQ(child.settings,
            (std::vector<std::string>{"PROMPT=Type \"EXIT\" to return to QORVEX v2.66$_$p$g",
                                      "PS1=Type \"EXIT\" to return to QORVEX v2.66\n$PWD> "}));
  EXPECT_TRUE(terminal_handed_over);
  EXPECT_EQ(sent_before, "SysOp has left the building...");
  EXPECT_FALSE(fake.keyboard.suspended);
  EXPECT_FALSE(fake.screen.suspended);
  EXPECT_EQ(fake.screen.resumes, 1);
  EXPECT_EQ(line.sent, "SysOp has left the building...Thnx for waiting.");
  EXPECT_EQ(fake.screen.stream, line.sent);
  EXPECT_TRUE(line.IsOpen());
}

TEST_F(DosShellTest, KeysTypedMeanwhileOnEitherSideAreDropped) {
  child.during = [&] {
    fake.keyboard.Type("dir\r");
    line.Receive("hello?");
  };
  DosShell(fake.door);
  EXPECT_TRUE(fake.keyboard.keys.empty());
  EXPECT_FALSE(line.ByteAvailable());
}

TEST_F(DosShellTest, AShellThatCannotStartChangesNothing) {
  child.starts = false;
  DosShell(fake.door);
  EXPECT_EQ(line.sent, "SysOp has left the building...Thnx for waiting.");
  fake.door.platform.child = nullptr;  // no way to run one at all
  line.sent.clear();
  DosShell(fake.door);
  EXPECT_EQ(line.sent, "SysOp has left the building...Thnx for waiting.");
  EXPECT_EQ(fake.screen.resumes, 1);  // only the run that had a shell
}

}  // namespace
}  // namespace tallyon
