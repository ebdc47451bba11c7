#include "platform/shell_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/held_child.h"
#include "support/deadline.h"

namespace tallyon {
namespace {

using testing::WaitForExit;

// A child of the test that is held running, and one that has ended and is
// not reaped yet.
TEST(ListChildrenTest, BothWaysListLiveAndEndedChildren) {
  testing::HeldChild held(0);
  const pid_t waiting = held.pid();
  ASSERT_GT(waiting, 0);
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  siginfo_t info {};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT), 0);

  PidSet by_task;
  PidSet by_parent;
  ASSERT_TRUE(ListChildren(by_task));
  ASSERT_TRUE(ListChildrenByParent(by_parent));
  for (const PidSet* listed : {&by_task, &by_parent}) {
    EXPECT_TRUE(listed->Has(waiting));
    EXPECT_TRUE(listed->Has(ended));
    EXPECT_FALSE(listed->Has(::getpid()));
  }

  int status = 0;
  ASSERT_TRUE(WaitForExit(ended, &status));
  held.LetGo();
  ASSERT_TRUE(WaitForExit(waiting, &status));
  ASSERT_TRUE(ListChildren(by_task));
  ASSERT_TRUE(ListChildrenByParent(by_parent));
  for (const PidSet* listed : {&by_task, &by_parent}) {
    EXPECT_FALSE(listed->Has(waiting));
    EXPECT_FALSE(listed->Has(ended));
  }
}

TEST(PidSetTest, HoldsEachOnceUpToItsRoom) {
  PidSet set;
  EXPECT_TRUE(set.Add(7));
  EXPECT_TRUE(set.Add(7));
  EXPECT_EQ(set.count, 1);
  for (pid_t pid = 100; set.count < PidSet::kRoom; ++pid) ASSERT_TRUE(set.Add(pid));
  EXPECT_FALSE(set.Add(99));
  EXPECT_FALSE(set.Has(99));
  set.Remove(7);
  EXPECT_FALSE(set.Has(7));
  EXPECT_TRUE(set.Has(100));
  EXPECT_TRUE(set.Add(99));
}

}  // namespace
}  // namespace tallyon
