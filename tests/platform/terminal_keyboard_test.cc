#include "platform/terminal_keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "support/deadline.h"
#include "support/fakes.h"

namespace tallyon {
namespace {

class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
  ~Pipe() {
    CloseWrite();
    if (fds_[0] >= 0) ::close(fds_[0]);
  }
  int read_fd() const { return fds_[0]; }
  void Write(std::string_view bytes) {
    ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseWrite() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(TerminalKeyboardTest, PipedKeysAreDecodedAndEndAtEof) {
  testing::FakeClock clock;
  Pipe pipe;
  auto keyboard = MakeLocalKeyboard(pipe.read_fd(), clock);
  EXPECT_FALSE(keyboard->KeyWaiting());
  EXPECT_FALSE(keyboard->AtEnd());
  EXPECT_EQ(keyboard->PollFd(), pipe.read_fd());

  pipe.Write("y\x1b[A\x1b" "c");
  ASSERT_TRUE(keyboard->KeyWaiting());
  LocalKey k = keyboard->ReadKey();
  EXPECT_EQ(k.ch, 'y');
  k = keyboard->ReadKey();
  EXPECT_EQ(k.ch, 0);
  EXPECT_EQ(k.scan, 0x48);
  k = keyboard->ReadKey();
  EXPECT_EQ(k.scan, 0x2E);  // Alt-C
  EXPECT_FALSE(keyboard->KeyWaiting());

  // A lone ESC at the end of input is ESC at once; then the keyboard has ended.
  pipe.Write("\x1b");
  pipe.CloseWrite();
  ASSERT_TRUE(keyboard->KeyWaiting());
  EXPECT_EQ(keyboard->ReadKey().ch, 27);
  EXPECT_FALSE(keyboard->KeyWaiting());
  EXPECT_TRUE(keyboard->AtEnd());
  EXPECT_EQ(keyboard->PollFd(), -1);
  LocalKey none = keyboard->ReadKey();  // does not block
  EXPECT_EQ(none.ch, 0);
  EXPECT_EQ(none.scan, 0);
}

// A Ctrl-C behind other keys is seen without reading them; they stay queued.
TEST(TerminalKeyboardTest, BreakTypedLooksBehindTheQueuedKeys) {
  testing::FakeClock clock;
  Pipe pipe;
  auto keyboard = MakeLocalKeyboard(pipe.read_fd(), clock);
  pipe.Write("ab\x1b[A");
  EXPECT_FALSE(keyboard->BreakTyped());
  pipe.Write("\x03");
  EXPECT_TRUE(keyboard->BreakTyped());
  EXPECT_EQ(keyboard->ReadKey().ch, 'a');
}

TEST(TerminalKeyboardTest, NoInputAtAll) {
  testing::FakeClock clock;
  int null_fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(null_fd, 0);
  auto keyboard = MakeLocalKeyboard(null_fd, clock);
  EXPECT_FALSE(keyboard->KeyWaiting());
  EXPECT_TRUE(keyboard->AtEnd());
  EXPECT_EQ(keyboard->PollFd(), -1);
  ::close(null_fd);

  auto none = MakeLocalKeyboard(-1, clock);
  EXPECT_TRUE(none->AtEnd());
  EXPECT_EQ(none->PollFd(), -1);
  EXPECT_FALSE(none->KeyWaiting());
}

// An ESC with nothing after it is held back for the rest of a sequence, and the
// keyboard tells the waiter how long; after that it is the Escape key.
TEST(TerminalKeyboardTest, LoneEscIsHeldForAMoment) {
  testing::FakeClock clock;
  Pipe pipe;
  auto keyboard = MakeLocalKeyboard(pipe.read_fd(), clock);
  EXPECT_EQ(keyboard->PendingTimeoutMs(), -1);
  pipe.Write("\x1b");
  EXPECT_FALSE(keyboard->KeyWaiting());
  EXPECT_EQ(keyboard->PendingTimeoutMs(), 50);
  clock.AdvanceMillis(49);
  EXPECT_EQ(keyboard->PendingTimeoutMs(), 1);
  EXPECT_FALSE(keyboard->KeyWaiting());
  clock.AdvanceMillis(1);
  ASSERT_TRUE(keyboard->KeyWaiting());
  EXPECT_EQ(keyboard->ReadKey().ch, 27);
  EXPECT_EQ(keyboard->PendingTimeoutMs(), -1);

  // A byte that comes after the time does not join the ESC.
  pipe.Write("\x1b");
  EXPECT_FALSE(keyboard->KeyWaiting());
  clock.AdvanceMillis(keyboard->PendingTimeoutMs());
  pipe.Write("x");
  ASSERT_TRUE(keyboard->KeyWaiting());
  EXPECT_EQ(keyboard->ReadKey().ch, 27);
  ASSERT_TRUE(keyboard->KeyWaiting());
  EXPECT_EQ(keyboard->ReadKey().ch, 'x');

  // The rest of a sequence that comes in time makes one key.
  pipe.Write("\x1b");
  EXPECT_FALSE(keyboard->KeyWaiting());
  clock.AdvanceMillis(49);
  pipe.Write("[B");
  ASSERT_TRUE(keyboard->KeyWaiting());
  EXPECT_EQ(keyboard->ReadKey().scan, 0x50);
}

// A terminal goes into raw mode: Ctrl-C is a byte, not a signal; no echo; CR stays
// CR. Its modes come back afterwards.
TEST(TerminalKeyboardTest, TerminalIsRawUntilRestored) {
  testing::FakeClock clock;
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ISIG);
  {
    auto keyboard = MakeLocalKeyboard(slave, clock);
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_FALSE(raw.c_lflag & (ISIG | ICANON | ECHO));
    EXPECT_FALSE(raw.c_iflag & ICRNL);

    ASSERT_EQ(::write(master, "\x03\r", 2), 2);
    pollfd fd{slave, POLLIN, 0};
    ASSERT_EQ(::poll(&fd, 1, testing::kPatientMs), 1);  // a pty hands bytes on a little later
    LocalKey k = keyboard->ReadKey();
    EXPECT_EQ(k.ch, 3);
    EXPECT_EQ(keyboard->ReadKey().ch, 13);

    RestoreKeyboardModes();
    termios restored{};
    ASSERT_EQ(tcgetattr(slave, &restored), 0);
    EXPECT_EQ(restored.c_lflag, before.c_lflag);
    RestoreKeyboardModes();  // again: harmless
  }
  // And the destructor restores a keyboard that was not restored explicitly.
  {
    auto keyboard = MakeLocalKeyboard(slave, clock);
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_FALSE(raw.c_lflag & ECHO);
  }
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace tallyon
