#include "console/console_hub.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "console/local_ansi.h"
#include "console/local_console.h"
#include "console/shared_keyboard.h"
#include "platform/console_protocol.h"
#include "platform/console_socket.h"
#include "program/console_client_state.h"
#include "support/fake_console.h"
#include "support/fakes.h"
#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

// A console on a fake connection: what the hub sends it goes through the console's
// own reading of the protocol, so a test sees the console's grid and events.
struct TestConsole {
  std::shared_ptr<FakeConsolePeer> peer;
  ConsoleClientState state{ConsoleClientState::Mode::kAttach};
  std::vector<DoorEvent> events;
  std::vector<char> types;  // the kinds of message, in order

  // Reads everything the hub has sent so far.
  void Read() {
    std::string bytes = std::move(peer->to_console);
    peer->to_console.clear();
    Count(bytes);
    std::string to_door;
    state.FromDoor(bytes, events, to_door);
    peer->from_console += to_door;  // kAttach after the greeting, kShellDone
  }
  std::size_t Seen(ConsoleMessage type) const { return std::count(types.begin(), types.end(), static_cast<char>(type)); }

 private:
  void Count(std::string bytes) {
    if (!counted_greeting_) {
      const std::size_t line = bytes.find('\n');
      if (line == std::string::npos) return;
      bytes.erase(0, line + 1);
      counted_greeting_ = true;
    }
    rest_ += bytes;
    ConsoleMessage type;
    std::string payload;
    while (TakeConsoleMessage(rest_, type, payload) == TakeStatus::kMessage) types.push_back(static_cast<char>(type));
  }
  bool counted_greeting_ = false;
  std::string rest_;
};

bool SameGrid(const LocalConsole& a, const LocalConsole& b) {
  if (a.Rows() != b.Rows() || a.ScreenColumn() != b.ScreenColumn() || a.ScreenRow() != b.ScreenRow() ||
      a.CursorVisible() != b.CursorVisible()) {
    return false;
  }
  for (int row = 1; row <= a.Rows(); ++row) {
    for (int col = 1; col <= LocalConsole::kColumns; ++col) {
      if (!(a.At(col, row) == b.At(col, row))) return false;
    }
  }
  return true;
}

class ConsoleHubTest : public ::testing::Test {
 protected:
  void SetUp() override { hub.ListenOn(doorway.Listener(), [] { return std::string("{\"node\":1}"); }); }

  // A console that has connected, been greeted and attached.
  std::unique_ptr<TestConsole> Attach() {
    auto console = std::make_unique<TestConsole>();
    console->peer = doorway.Connect();
    hub.Pump();
    console->Read();
    EXPECT_TRUE(console->state.Greeted());
    hub.Pump();
    return console;
  }
  // Lets the frame interval pass, then draws.
  void Present() {
    clock.AdvanceMillis(20);
    hub.Present(grid);
  }

  FakeConsoleDoorway doorway;
  FakeClock clock;
  ConsoleHub hub{clock};
  LocalConsole grid;
  LocalAnsi ansi{grid};
};

TEST_F(ConsoleHubTest, AConsoleGetsTheWholeScreenThenOnlyTheRowsThatChanged) {
  ansi.ShowLocal("\x1b[1;33mfirst\r\n\x1b[5;10Hfifth");
  hub.Present(grid);
  auto console = Attach();
  console->Read();
  EXPECT_TRUE(SameGrid(console->state.Grid(), grid));
  EXPECT_EQ(console->Seen(ConsoleMessage::kGrid), 1u);
  EXPECT_EQ(console->Seen(ConsoleMessage::kRow), 2u);  // blank rows need not go
  EXPECT_EQ(console->events, std::vector<DoorEvent>{DoorEvent{}});  // one frame to draw

  ansi.ShowLocal("\x1b[2;1Hsecond");
  Present();
  console->Read();
  EXPECT_TRUE(SameGrid(console->state.Grid(), grid));
  EXPECT_EQ(console->Seen(ConsoleMessage::kRow), 3u);
  EXPECT_EQ(console->Seen(ConsoleMessage::kFrame), 2u);
  // Nothing changed: nothing goes.
  Present();
  console->Read();
  EXPECT_EQ(console->Seen(ConsoleMessage::kFrame), 2u);
  // A scroll moves every row, though no row is marked changed by it.
  for (int i = 0; i < 30; ++i) ansi.ShowLocal("\x1b[25;1Hline " + std::to_string(i) + "\r\n");
  Present();
  console->Read();
  ansi.ShowLocal("\r\n");
  Present();
  console->Read();
  EXPECT_TRUE(SameGrid(console->state.Grid(), grid));
  // A change of the rows is a new grid, sent whole.
  grid.SetRows(50);
  ansi.ShowLocal("\x1b[50;1Hbottom");
  Present();
  console->Read();
  EXPECT_EQ(console->Seen(ConsoleMessage::kGrid), 2u);
  EXPECT_TRUE(SameGrid(console->state.Grid(), grid));
}

TEST_F(ConsoleHubTest, KeysFromAConsoleAreLocalKeysWithTheirSource) {
  auto console = Attach();
  EXPECT_FALSE(hub.KeyWaiting());
  console->peer->Send(ConsoleMessage::kKeys, std::string("x\x1bOP\x03", 5));
  ASSERT_TRUE(hub.KeyWaiting());
  EXPECT_TRUE(hub.BreakTyped());
  EXPECT_EQ(hub.ReadKey().ch, 'x');
  EXPECT_EQ(hub.LastKeySource(), 1);
  const LocalKey f1 = hub.ReadKey();
  EXPECT_EQ(f1.ch, 0);
  EXPECT_EQ(f1.scan, 0x3B);
  EXPECT_EQ(hub.ReadKey().ch, kCtrlBreakKey);
  // A lone ESC waits for its rest for a moment, then is the ESC key.
  console->peer->Send(ConsoleMessage::kKeys, "\x1b");
  EXPECT_FALSE(hub.KeyWaiting());
  EXPECT_EQ(hub.PendingTimeoutMs(), 50);
  clock.AdvanceMillis(50);
  ASSERT_TRUE(hub.KeyWaiting());
  EXPECT_EQ(hub.ReadKey().ch, 0x1B);
  // Keys before the console attached count for nothing.
  auto early = doorway.Connect();
  early->Send(ConsoleMessage::kKeys, "q");
  EXPECT_FALSE(hub.KeyWaiting());
  EXPECT_FALSE(early->closed_by_hub);
}

// A console that sends what no console sends is dropped, and what it sent with it
// counts for nothing.
TEST_F(ConsoleHubTest, AMalformedMessageFromAConsoleDropsIt) {
  const std::string cases[] = {
      "X\x01\x00\x00\x00y",  // no kind of message
      std::string("K\xff\xff\xff\x7f", 5),  // too long
      std::string("A\x01\x00\x00\x00x", 6),  // an attach with a payload
      std::string("D\x02\x00\x00\x00xy", 7),  // a shell's end with one
      std::string("E\x01\x00\x00\x00" "0", 6),  // the door's own messages
      std::string("J\x00\x00\x00\x00", 5),
      std::string("R\x00\x00\x00\x00", 5),
  };
  for (const std::string& bad : cases) {
    auto console = Attach();
    console->peer->from_console += bad;
    console->peer->Send(ConsoleMessage::kKeys, "z");
    EXPECT_FALSE(hub.KeyWaiting()) << ::testing::PrintToString(bad);
    EXPECT_TRUE(console->peer->closed_by_hub) << ::testing::PrintToString(bad);
  }
  EXPECT_FALSE(hub.AnyAttached());
}

// A console that stops reading costs the door nothing: one frame waits for it, and
// when it reads again it gets one frame with the grid as it is by then.
// A console that sends again as soon as it is read (messages that ask for nothing)
// gives the door back after a share of it at each look, and is read on at the next.
TEST_F(ConsoleHubTest, AConsoleThatNeverStopsSendingGivesTheDoorBackAtEachLook) {
  auto console = Attach();
  constexpr std::size_t kMessages = 100000;  // far more than one look takes
  std::size_t sent = 0;
  console->peer->on_empty = [&] {
    if (sent == kMessages) return;
    console->peer->Send(ConsoleMessage::kShellDone, "");
    ++sent;
  };
  hub.Pump();
  EXPECT_LT(sent, kMessages);
  EXPECT_EQ(hub.PendingTimeoutMs(), 0);  // the door comes back for the rest at once
  const std::size_t first = sent;
  hub.Pump();
  EXPECT_GT(sent, first);
  for (int look = 0; look < 1000 && hub.PendingTimeoutMs() == 0; ++look) hub.Pump();
  EXPECT_EQ(sent, kMessages);
  EXPECT_EQ(hub.PendingTimeoutMs(), -1);
  EXPECT_TRUE(hub.AnyAttached());
}

TEST_F(ConsoleHubTest, AConsoleThatStopsReadingGetsMergedFrames) {
  auto console = Attach();
  Present();
  console->Read();
  console->peer->reading = false;
  for (int i = 0; i < 3000; ++i) {
    ansi.ShowLocal("\x1b[1;3" + std::to_string(i % 8) + "mline " + std::to_string(i) + " " +
                   std::string(60, static_cast<char>('a' + i % 26)) + "\r\n");
    Present();
    hub.Pump();
  }
  const std::size_t frames_before = console->Seen(ConsoleMessage::kFrame);
  EXPECT_LT(console->peer->queued.size(), 30000u);  // one frame of 25 rows at most
  EXPECT_EQ(hub.RedrawDueMs(), -1);  // only room can help: the waits do not spin for it
  console->peer->reading = true;
  hub.Pump();
  Present();
  hub.Pump();
  console->Read();
  EXPECT_LE(console->Seen(ConsoleMessage::kFrame), frames_before + 2);
  EXPECT_TRUE(SameGrid(console->state.Grid(), grid));
}

TEST_F(ConsoleHubTest, AConsoleThatGoesAwayIsForgotten) {
  auto console = Attach();
  Present();
  EXPECT_TRUE(hub.AnyAttached());
  console->peer->Send(ConsoleMessage::kKeys, "ab");
  console->peer->gone = true;
  ansi.ShowLocal("more\r\n");
  Present();
  // Keys it typed before it went still count, then it is forgotten.
  ASSERT_TRUE(hub.KeyWaiting());
  EXPECT_FALSE(hub.AnyAttached());
  EXPECT_EQ(hub.ReadKey().ch, 'a');
  EXPECT_EQ(hub.ReadKey().ch, 'b');
  EXPECT_FALSE(hub.KeyWaiting());
  EXPECT_TRUE(console->peer->closed_by_hub);
}

TEST_F(ConsoleHubTest, AQueryIsAnsweredAndTheEndGivesTheLastScreenAndTheLevel) {
  auto asking = doorway.Connect();
  asking->Send(ConsoleMessage::kQuery, "");
  hub.Pump();
  ConsoleClientState query(ConsoleClientState::Mode::kQuery);
  std::vector<DoorEvent> events;
  std::string to_door;
  query.FromDoor(asking->to_console, events, to_door);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, DoorEvent::Kind::kInfo);
  EXPECT_EQ(events[0].text, "{\"node\":1}");
  EXPECT_TRUE(asking->closed_by_hub);
  EXPECT_FALSE(hub.AnyAttached());  // a query is no console

  auto console = Attach();
  ansi.ShowLocal("bye");
  hub.Present(grid);
  hub.Finish(7);
  console->Read();
  ASSERT_FALSE(console->events.empty());
  EXPECT_EQ(console->events.back().kind, DoorEvent::Kind::kEnd);
  EXPECT_EQ(console->events.back().level, 7);
  EXPECT_TRUE(SameGrid(console->state.Grid(), grid));
  EXPECT_TRUE(console->peer->closed_by_hub);
}

// The end waits a moment at most for a console that does not read: the door ends
// without its last screen there.
TEST_F(ConsoleHubTest, TheEndWaitsForAConsoleThatDoesNotReadOnlyAMoment) {
  auto stuck = Attach();
  auto reading = Attach();
  Present();
  stuck->peer->reading = false;
  ansi.ShowLocal("last words");
  Present();
  int waited_ms = 0;
  stuck->peer->on_wait = [&](bool output, int timeout_ms) {
    EXPECT_TRUE(output);
    ASSERT_GT(timeout_ms, 0);
    waited_ms += timeout_ms;
    clock.AdvanceMillis(timeout_ms);
  };
  hub.Finish(3);
  EXPECT_LE(waited_ms, 1000);
  EXPECT_TRUE(stuck->peer->closed_by_hub);
  reading->Read();
  ASSERT_FALSE(reading->events.empty());
  EXPECT_EQ(reading->events.back().level, 3);
  EXPECT_TRUE(SameGrid(reading->state.Grid(), grid));
}

TEST_F(ConsoleHubTest, TheBellGoesAfterTheFrameItRangWith) {
  auto console = Attach();
  Present();
  console->Read();
  ansi.ShowLocal("ding");
  hub.Present(grid);  // held back by the frame interval
  hub.Bell();         // ...but not the bell
  console->Read();
  ASSERT_GE(console->events.size(), 2u);
  EXPECT_EQ(console->events[console->events.size() - 2].kind, DoorEvent::Kind::kDraw);
  EXPECT_EQ(console->events.back().kind, DoorEvent::Kind::kBell);
  EXPECT_TRUE(SameGrid(console->state.Grid(), grid));
}

// The door's own keyboard wakes the waits through the hub, also when the keyboard
// was named before the door listened.
TEST(ConsoleHubWatchTest, ADescriptorWatchedBeforeTheDoorListensIsWatchedAfter) {
  FakeClock clock;
  FakeConsoleDoorway doorway;
  ConsoleHub hub(clock);
  hub.Watch(7);
  hub.Watch(9);
  hub.Unwatch(9);
  hub.ListenOn(doorway.Listener(), nullptr);
  EXPECT_EQ(doorway.Watched(), std::vector<int>{7});
  hub.Watch(8);
  EXPECT_EQ(doorway.Watched(), (std::vector<int>{7, 8}));
}

// A connection that neither attaches nor asks is dropped after its time on the
// door's clock, and the door's waits wake for that moment.
TEST_F(ConsoleHubTest, AnIdleConnectionIsDroppedOnTime) {
  auto idle = doorway.Connect();
  auto console = Attach();
  EXPECT_EQ(hub.PendingTimeoutMs(), ConsoleHub::kIdleDropMs);
  FakeKeyboard own;
  SharedKeyboard keyboard(own, hub);  // what the door's waits ask
  EXPECT_EQ(keyboard.PendingTimeoutMs(), ConsoleHub::kIdleDropMs);
  clock.AdvanceMillis(ConsoleHub::kIdleDropMs - 1);
  hub.Pump();
  EXPECT_FALSE(idle->closed_by_hub);
  EXPECT_EQ(hub.PendingTimeoutMs(), 1);
  clock.AdvanceMillis(1);
  hub.Pump();
  EXPECT_TRUE(idle->closed_by_hub);
  EXPECT_EQ(hub.PendingTimeoutMs(), -1);  // the attached console has no time limit
  clock.AdvanceMillis(60000);
  hub.Pump();
  EXPECT_TRUE(hub.AnyAttached());
  EXPECT_FALSE(console->peer->closed_by_hub);
}

// Twenty connections that say nothing: an attach and a query that come meanwhile are
// served at once, each taking the place of the oldest idle one; only consoles that
// have attached fill the slots for good.
TEST_F(ConsoleHubTest, IdleConnectionsDoNotStopAnAttachOrAQuery) {
  std::vector<std::shared_ptr<FakeConsolePeer>> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(doorway.Connect());
  hub.Pump();
  auto console = Attach();
  Present();
  console->Read();
  EXPECT_TRUE(SameGrid(console->state.Grid(), grid));
  EXPECT_TRUE(hub.AnyAttached());
  auto asking = doorway.Connect();
  asking->Send(ConsoleMessage::kQuery, "");
  hub.Pump();
  EXPECT_NE(asking->to_console.find("{\"node\":1}"), std::string::npos) << asking->to_console;
  EXPECT_TRUE(idle[0]->closed_by_hub);

  std::vector<std::unique_ptr<TestConsole>> consoles;
  while (consoles.size() + 1 < ConsoleHub::kMaxConsoles) consoles.push_back(Attach());
  auto refused = doorway.Connect();
  hub.Pump();
  EXPECT_EQ(refused->to_console, "tallyon: console refused: 16 consoles are attached already\n");
  EXPECT_TRUE(refused->closed_by_hub);
  EXPECT_FALSE(console->peer->closed_by_hub);
}

// Peers that connect without end get the door back after a share of them at each
// look; an attached console keeps its place, and the rest are taken at later looks.
TEST_F(ConsoleHubTest, ConnectionsWithoutEndGiveTheDoorBackAtEachLook) {
  auto console = Attach();
  std::vector<std::shared_ptr<FakeConsolePeer>> peers;
  for (int i = 0; i < 1000; ++i) peers.push_back(doorway.Connect());
  hub.Pump();
  EXPECT_GT(doorway.Waiting(), 0u);
  for (int look = 0; look < 1000 && doorway.Waiting() > 0; ++look) hub.Pump();
  EXPECT_EQ(doorway.Waiting(), 0u);
  EXPECT_TRUE(hub.AnyAttached());
  EXPECT_FALSE(console->peer->closed_by_hub);
}

// The console is sent the screen, then the request; the door waits until the
// console says its shell is done.
TEST_F(ConsoleHubTest, TheShellIsAskedOfTheConsoleAndWaitedFor) {
  auto console = Attach();
  Present();
  console->Read();
  ansi.ShowLocal("SysOp has left the building...");
  hub.Present(grid);
  int waits = 0;
  console->peer->on_wait = [&](bool output, int) {
    if (output) return;
    ++waits;
    console->Read();  // unarmed: the console answers at once
  };
  EXPECT_TRUE(hub.RunShellOn(1));
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(console->Seen(ConsoleMessage::kShell), 1u);
  EXPECT_TRUE(SameGrid(console->state.Grid(), grid));
  EXPECT_TRUE(hub.AnyAttached());
  EXPECT_FALSE(hub.RunShellOn(2));  // no such console
}

// A console believes a door of its own user or root, or of the owner of a directory
// the sysop named; a socket where this user's default directory should be, in a
// directory of someone else's, or in one that others may write, is not believed.
TEST(ConsoleTrustTest, AConsoleBelievesOnlyDoorsItsUserCanVouchFor) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0711);
  const std::string theirs = dir.path() + "theirs";
  ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const std::string path = theirs + "/node1.sock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ConsoleAccess access;
    access.owner = 65534;
    std::string made, why;
    if (ListenConsoleSocket(theirs, 1, access, made, &why) < 0) ::_exit(3);
    if (::write(ready[1], "r", 1) != 1) ::_exit(4);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  std::string why;
  const int fd = ConnectConsoleSocket(path, &why);
  ASSERT_GE(fd, 0) << why;
  EXPECT_FALSE(DoorMayBeTrusted(fd, path, false, &why));
  EXPECT_EQ(why, theirs + ": belongs to uid 65534, not to you: not attached");
  EXPECT_TRUE(DoorMayBeTrusted(fd, path, true, &why)) << why;  // the sysop named it
  ::chmod(theirs.c_str(), 0733);
  EXPECT_FALSE(DoorMayBeTrusted(fd, path, true, &why));
  EXPECT_EQ(why, theirs + ": others may write in it, so its sockets prove nothing: not attached");
  ::close(fd);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);

  // A door of this user in this user's directory.
  ConsoleAccess mine;
  mine.owner = ::geteuid();
  const std::string own_dir = dir.path() + "own";
  ASSERT_TRUE(PrepareConsoleDirectory(own_dir, mine, &why)) << why;
  std::string own_path;
  const int listening = ListenConsoleSocket(own_dir, 2, mine, own_path, &why);
  ASSERT_GE(listening, 0) << why;
  const int own = ConnectConsoleSocket(own_path, &why);
  ASSERT_GE(own, 0) << why;
  EXPECT_TRUE(DoorMayBeTrusted(own, own_path, false, &why)) << why;
  ::close(own);
  ::close(listening);
}

TEST(ConsoleDirectoryTest, MadeWhenMissingAndRefusedWhenOthersMayWriteOrItIsNotOurs) {
  TempDir dir;
  ConsoleAccess access;
  access.owner = ::geteuid();
  std::string why;
  const std::string made = dir.path() + "made";
  ASSERT_TRUE(PrepareConsoleDirectory(made, access, &why)) << why;
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string open_dir = dir.path() + "open";
  ::mkdir(open_dir.c_str(), 0777);
  ::chmod(open_dir.c_str(), 0777);
  EXPECT_FALSE(PrepareConsoleDirectory(open_dir, access, &why));
  EXPECT_EQ(why, open_dir + ": others may write in it");

  dir.WriteFile("file", "x");
  EXPECT_FALSE(PrepareConsoleDirectory(dir.path() + "file", access, &why));
  EXPECT_EQ(why, dir.path() + "file: not a directory");

  ConsoleAccess someone_else = access;
  someone_else.owner = access.owner + 1;
  EXPECT_FALSE(PrepareConsoleDirectory(made, someone_else, &why));
  EXPECT_NE(why.find("not to the door's user"), std::string::npos) << why;
}

// node1.sock of a door that is gone is taken over; one whose door still listens is
// left to it, and the second door takes node1-<pid>.sock.
TEST(ConsoleSocketTest, AStaleSocketIsReplacedAndALiveOneKept) {
  TempDir dir;
  ConsoleAccess access;
  access.owner = ::geteuid();
  std::string path, why;
  int first = ListenConsoleSocket(dir.path() + ".", 1, access, path, &why);
  ASSERT_GE(first, 0) << why;
  ::close(first);  // gone without removing its socket
  first = ListenConsoleSocket(dir.path() + ".", 1, access, path, &why);
  ASSERT_GE(first, 0) << why;
  EXPECT_EQ(path, dir.path() + "./node1.sock");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string second_path;
  const int second = ListenConsoleSocket(dir.path() + ".", 1, access, second_path, &why);
  ASSERT_GE(second, 0) << why;
  EXPECT_EQ(second_path, dir.path() + "./node1-" + std::to_string(::getpid()) + ".sock");
  EXPECT_EQ(ConsoleSocketNames(dir.path() + "."),
            (std::vector<std::string>{"node1-" + std::to_string(::getpid()) + ".sock", "node1.sock"}));
  ::close(first);
  ::close(second);
  for (const auto& [name, node] : std::vector<std::pair<std::string, int>>{
           {"node3.sock", 3}, {"node12-99.sock", 12}, {"node.sock", -1}, {"nodeX.sock", -1},
           {"node3.socket", -1}, {"other3.sock", -1}, {"node3_1.sock", -1}}) {
    EXPECT_EQ(NodeOfSocketName(name), node) << name;
  }
}

TEST(ConsoleProtocolTest, MessagesSurviveAnySplitAndBadOnesAreRefused) {
  std::string wire;
  AppendConsoleMessage(wire, ConsoleMessage::kKeys, "ab");
  AppendConsoleMessage(wire, ConsoleMessage::kRow, RowPayload(3, std::string(kRowCellBytes, 'x')));
  std::string in;
  std::vector<std::string> got;
  for (char c : wire) {
    in.push_back(c);
    ConsoleMessage type;
    std::string payload;
    while (TakeConsoleMessage(in, type, payload) == TakeStatus::kMessage) {
      got.push_back(std::string(1, static_cast<char>(type)) + std::to_string(payload.size()));
    }
  }
  EXPECT_EQ(got, (std::vector<std::string>{"K2", "R162"}));
  ConsoleMessage type;
  std::string payload;
  std::string junk = "X\x01\x00\x00\x00y";
  EXPECT_EQ(TakeConsoleMessage(junk, type, payload), TakeStatus::kBroken);
  std::string huge = std::string("S") + std::string("\xff\xff\xff\x7f", 4);
  EXPECT_EQ(TakeConsoleMessage(huge, type, payload), TakeStatus::kBroken);
  std::string too_long = std::string("I") + std::string("\x01\x00\x01\x00", 4);
  EXPECT_EQ(TakeConsoleMessage(too_long, type, payload), TakeStatus::kBroken);
}

// Every field of the screen's messages is checked against the grid it is for.
TEST(ConsoleProtocolTest, ScreenFieldsOutOfRangeAreRefused) {
  int rows = 0, row = 0, column = 0;
  bool shown = false;
  std::string_view cells;
  EXPECT_TRUE(ReadGrid(GridPayload(43), rows));
  EXPECT_EQ(rows, 43);
  for (int bad : {0, 24, 26, 51, 100, 65535}) EXPECT_FALSE(ReadGrid(GridPayload(bad), rows)) << bad;
  EXPECT_FALSE(ReadGrid(std::string("\x19\x00\x50\x00", 4) + "x", rows));  // too long
  EXPECT_FALSE(ReadGrid(std::string("\x19\x00\x84\x00", 4), rows));        // 132 columns
  const std::string row_cells(kRowCellBytes, 'a');
  const std::string last_row = RowPayload(25, row_cells);
  EXPECT_TRUE(ReadRow(last_row, 25, row, cells));
  EXPECT_EQ(row, 25);
  EXPECT_EQ(cells, row_cells);
  EXPECT_FALSE(ReadRow(RowPayload(26, row_cells), 25, row, cells));
  EXPECT_FALSE(ReadRow(RowPayload(0, row_cells), 25, row, cells));
  EXPECT_FALSE(ReadRow(RowPayload(3, row_cells).substr(0, 100), 25, row, cells));
  EXPECT_FALSE(ReadRow(RowPayload(3, row_cells) + "z", 25, row, cells));
  EXPECT_TRUE(ReadCursor(CursorPayload(80, 50, true), 50, column, row, shown));
  EXPECT_TRUE(shown);
  EXPECT_FALSE(ReadCursor(CursorPayload(81, 1, true), 50, column, row, shown));
  EXPECT_FALSE(ReadCursor(CursorPayload(0, 1, true), 50, column, row, shown));
  EXPECT_FALSE(ReadCursor(CursorPayload(1, 26, false), 25, column, row, shown));
  std::string two = CursorPayload(1, 1, true);
  two[4] = 2;
  EXPECT_FALSE(ReadCursor(two, 25, column, row, shown));
  struct Level {
    const char* payload;
    std::optional<int> level;
  } levels[] = {{"0", 0}, {"255", 255}, {"007", 7}, {"256", std::nullopt}, {"", std::nullopt},
                {"-1", std::nullopt}, {" 1", std::nullopt}, {"1\n", std::nullopt}, {"$(id)", std::nullopt},
                {"1\x1b]2;x\a", std::nullopt}, {"0000", std::nullopt}};
  for (const Level& l : levels) EXPECT_EQ(ReadExitLevel(l.payload), l.level) << l.payload;
}

}  // namespace
}  // namespace tallyon::testing
