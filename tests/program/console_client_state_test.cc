#include "program/console_client_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cp437.h"
#include "console/screen_renderer.h"
#include "platform/console_protocol.h"
#include "platform/model_terminal.h"
#include "program/console_client.h"

namespace tallyon::testing {
namespace {

using Kind = DoorEvent::Kind;

std::string Message(ConsoleMessage type, std::string_view payload = "") {
  std::string out;
  AppendConsoleMessage(out, type, payload);
  return out;
}

// A row of cells: the text's bytes as characters in attribute 0x1E, blanks after.
std::string Row(int row, std::string_view text) {
  std::string cells;
  for (int col = 0; col < kConsoleColumns; ++col) {
    cells.push_back(col < static_cast<int>(text.size()) ? text[static_cast<std::size_t>(col)] : ' ');
    cells.push_back('\x1E');
  }
  return Message(ConsoleMessage::kRow, RowPayload(row, cells));
}

std::string Greeted(std::string_view rest) { return std::string(kConsoleGreeting) + std::string(rest); }

struct Console {
  ConsoleClientState state{ConsoleClientState::Mode::kAttach};
  std::vector<DoorEvent> events;
  std::string to_door;
  void Door(std::string_view bytes) {
    events.clear();
    to_door.clear();
    state.FromDoor(bytes, events, to_door);
  }
  std::vector<Kind> Kinds() const {
    std::vector<Kind> kinds;
    for (const DoorEvent& e : events) kinds.push_back(e.kind);
    return kinds;
  }
};

// What a forged door puts in cells reaches the terminal only as the glyphs of those
// bytes: the renderer's output holds no sequence but its own, however the door's
// bytes are cut.
TEST(ConsoleClientStateTest, AForgedDoorsCellsReachTheTerminalOnlyAsGlyphs) {
  const std::string hostile = "\x1b]2;PWNED\x07\x1b[2J\x1bP$q\x1b\\\x9b" "6n\x90$(touch /tmp/x)\r\n\x08\x7f\xff";
  const std::string door = Greeted(Message(ConsoleMessage::kGrid, GridPayload(25)) + Row(1, hostile) +
                                   Row(25, "\x1b]0;title\x1b\\") +
                                   Message(ConsoleMessage::kCursor, CursorPayload(5, 2, true)) +
                                   Message(ConsoleMessage::kFrame));
  for (std::size_t cut : {std::size_t{1}, std::size_t{7}, door.size()}) {
    Console console;
    std::vector<Kind> kinds;
    for (std::size_t at = 0; at < door.size(); at += cut) {
      console.Door(std::string_view(door).substr(at, cut));
      for (Kind k : console.Kinds()) kinds.push_back(k);
    }
    ASSERT_EQ(kinds, std::vector<Kind>{Kind::kDraw}) << cut;
    ScreenRenderer renderer;
    std::string out;
    renderer.Render(console.state.Grid(), TerminalShape{25, 80, false}, out);
    EXPECT_EQ(out.find("\x1b]"), std::string::npos);
    EXPECT_EQ(out.find('\a'), std::string::npos);
    EXPECT_EQ(out.find("\x1bP"), std::string::npos);
    ModelTerminal model(25, 80);
    ASSERT_TRUE(model.Feed(out)) << model.Error();  // the model knows no OSC, DCS or DSR
    for (std::size_t i = 0; i < hostile.size(); ++i) {
      EXPECT_EQ(model.At(static_cast<int>(i) + 1, 1).ch, Cp437ToUnicode(static_cast<std::uint8_t>(hostile[i]))) << i;
    }
    EXPECT_EQ(model.At(1, 1).ch, U'\u2190');  // ESC's glyph
    EXPECT_EQ(model.CursorColumn(), 5);
    EXPECT_EQ(model.CursorRow(), 2);
  }
}

// A shell is run only for the door's request that follows this console's own Alt-J;
// any other request is answered at once, with nothing run.
TEST(ConsoleClientStateTest, AShellRequestIsHonouredOnlyRightAfterThisConsolesAltJ) {
  const std::string shell = Message(ConsoleMessage::kShell);
  const std::string done = Message(ConsoleMessage::kShellDone);
  struct Case {
    const char* name;
    std::vector<std::string> typed;  // each one read of the keyboard, 1 ms apart
    int ms_between = 1;
    bool runs;
  } cases[] = {
      {"nothing typed", {}, 1, false},
      {"Alt-J", {"\x1bj"}, 1, true},
      {"Alt-Shift-J", {"\x1bJ"}, 1, true},
      {"Alt-J in two reads", {"\x1b", "j"}, 1, true},
      {"Alt-J, then another key", {"\x1bj", "x"}, 1, false},
      {"Alt-J and a key in one read", {"\x1bjx"}, 1, false},
      {"Alt-J, then ESC", {"\x1bj", "\x1b"}, 1, false},
      {"Alt-J, then a cursor key's first bytes", {"\x1bj", "\x1b["}, 1, false},
      {"a key, then Alt-J", {"x", "\x1bj"}, 1, true},
      {"ESC, a pause, then j", {"\x1b", "j"}, 60, false},
      {"Alt-K", {"\x1bk"}, 1, false},
      {"a plain j", {"j"}, 1, false},
  };
  for (const Case& c : cases) {
    Console console;
    console.Door(Greeted(""));
    std::int64_t now = 1000;
    for (const std::string& bytes : c.typed) {
      std::string keys;
      EXPECT_FALSE(console.state.Typed(bytes, now, keys)) << c.name;
      EXPECT_EQ(keys, Message(ConsoleMessage::kKeys, bytes)) << c.name;  // every key goes on
      now += c.ms_between;
    }
    console.Door(shell);
    if (c.runs) {
      EXPECT_EQ(console.Kinds(), std::vector<Kind>{Kind::kShell}) << c.name;
      EXPECT_EQ(console.to_door, "") << c.name;
      console.state.ShellEnded(console.to_door);
      EXPECT_EQ(console.to_door, done) << c.name;
      // One Alt-J, one shell.
      console.Door(shell);
      EXPECT_TRUE(console.events.empty()) << c.name;
      EXPECT_EQ(console.to_door, done) << c.name;
    } else {
      EXPECT_TRUE(console.events.empty()) << c.name;
      EXPECT_EQ(console.to_door, done) << c.name;
    }
  }
}

TEST(ConsoleClientStateTest, TheDetachKeyEndsWhatIsSent) {
  Console console;
  console.Door(Greeted(""));
  std::string keys;
  EXPECT_TRUE(console.state.Typed("ab\x1d" "cd", 0, keys));
  EXPECT_EQ(keys, Message(ConsoleMessage::kKeys, "ab"));
  keys.clear();
  EXPECT_TRUE(console.state.Typed("\x1d", 0, keys));
  EXPECT_EQ(keys, "");
}

TEST(ConsoleClientStateTest, TheGreetingIsAnsweredAndARefusalIsMadePrintable) {
  Console console;
  console.Door(std::string(kConsoleGreeting).substr(0, 5));
  EXPECT_FALSE(console.state.Greeted());
  console.Door(std::string(kConsoleGreeting).substr(5));
  EXPECT_TRUE(console.state.Greeted());
  EXPECT_EQ(console.to_door, Message(ConsoleMessage::kAttach));

  ConsoleClientState query(ConsoleClientState::Mode::kQuery);
  std::vector<DoorEvent> events;
  std::string to_door;
  query.FromDoor(Greeted(Message(ConsoleMessage::kInfo, "{\"node\":3}")), events, to_door);
  EXPECT_EQ(to_door, Message(ConsoleMessage::kQuery));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::kInfo);
  EXPECT_EQ(events[0].text, "{\"node\":3}");

  Console refused;
  refused.Door("tallyon: console refused: \x1b]2;x\x07 \xc2\x9b" "6n \xff ok\r\n");
  ASSERT_EQ(refused.Kinds(), std::vector<Kind>{Kind::kRefused});
  EXPECT_EQ(refused.events[0].text, "tallyon: console refused: ?]2;x? ?6n \xEF\xBF\xBD ok");
  EXPECT_TRUE(refused.state.Over());

  Console endless;
  endless.Door(std::string(600, 'x'));
  EXPECT_EQ(endless.Kinds(), std::vector<Kind>{Kind::kBroken});
}

TEST(ConsoleClientStateTest, TheExitLevelIsReadAsANumberOnly) {
  struct Case {
    std::string payload;
    std::optional<int> level;
  } cases[] = {{"0", 0}, {"7", 7}, {"255", 255}, {"256", std::nullopt}, {"7\x1b]2;x\a", std::nullopt},
               {"$(touch /tmp/x)", std::nullopt}, {"", std::nullopt}, {"+7", std::nullopt}};
  for (const Case& c : cases) {
    Console console;
    console.Door(Greeted(Message(ConsoleMessage::kEnd, c.payload)));
    ASSERT_EQ(console.Kinds(), std::vector<Kind>{Kind::kEnd}) << c.payload;
    EXPECT_EQ(console.events[0].level, c.level) << c.payload;
    EXPECT_TRUE(console.state.Over());
    console.Door(Row(1, "after"));  // nothing after the end counts
    EXPECT_TRUE(console.events.empty());
  }
}

// Whatever no door sends drops the connection; the grid keeps what it had.
TEST(ConsoleClientStateTest, AMalformedMessageDropsTheConnection) {
  std::string cursor_flag = CursorPayload(1, 1, true);
  cursor_flag[4] = 7;
  const std::string cases[] = {
      Message(ConsoleMessage::kGrid, GridPayload(24)),
      Message(ConsoleMessage::kGrid, std::string("\x19\x00\x84\x00", 4)),
      Message(ConsoleMessage::kGrid, ""),
      Row(26, "below the grid"),
      Row(0, "above it"),
      Message(ConsoleMessage::kRow, RowPayload(1, std::string(kRowCellBytes - 1, 'x'))),
      Message(ConsoleMessage::kRow, RowPayload(1, std::string(kRowCellBytes, 'x')) + "x"),
      Message(ConsoleMessage::kCursor, CursorPayload(81, 1, true)),
      Message(ConsoleMessage::kCursor, CursorPayload(1, 26, true)),
      Message(ConsoleMessage::kCursor, cursor_flag),
      Message(ConsoleMessage::kFrame, "x"),
      Message(ConsoleMessage::kBell, "\x07"),
      Message(ConsoleMessage::kShell, "PS1=$(touch /tmp/x)"),
      Message(ConsoleMessage::kInfo, "{}"),
      Message(ConsoleMessage::kKeys, "x"),
      Message(ConsoleMessage::kAttach),
      "S\x01\x00\x00\x00x",
      std::string("R\xff\xff\xff\x7f", 5),
  };
  for (const std::string& bad : cases) {
    Console console;
    console.Door(Greeted(Row(1, "kept") + bad + Row(2, "not reached")));
    EXPECT_EQ(console.Kinds(), std::vector<Kind>{Kind::kBroken}) << ::testing::PrintToString(bad);
    EXPECT_EQ(console.to_door, Message(ConsoleMessage::kAttach));
    EXPECT_EQ(console.state.Grid().At(1, 1).ch, 'k');
    EXPECT_EQ(console.state.Grid().At(1, 2).ch, ' ');
    EXPECT_TRUE(console.state.Over());
  }
  // A query's answer is the one message a door sends then.
  ConsoleClientState query(ConsoleClientState::Mode::kQuery);
  std::vector<DoorEvent> events;
  std::string to_door;
  query.FromDoor(Greeted(Row(1, "x")), events, to_door);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::kBroken);
}

TEST(ConsoleClientStateTest, FramesThatComeTogetherAreDrawnOnceAndTheBellAfter) {
  Console console;
  console.Door(Greeted(Message(ConsoleMessage::kFrame) + Row(1, "a") + Message(ConsoleMessage::kFrame) +
                       Message(ConsoleMessage::kBell) + Message(ConsoleMessage::kFrame)));
  EXPECT_EQ(console.Kinds(), (std::vector<Kind>{Kind::kDraw, Kind::kBell, Kind::kDraw}));
}

// A door's answer is shown with printable fields only, numbers only where numbers
// belong, and its JSON form is made again from those fields.
TEST(ConsoleClientStateTest, TheNodesFieldsArePrintable) {
  const std::string json =
      "{\"node\":3,\"socket\":\"node3.sock\",\"pid\":\"$(id)\",\"caller\":\"A\\u001b]2;x\\u0007B\\u00e9\",\"city\":"
      "\"C\xc2\x9b\x31m\xff\",\"minutes_left\":12,\"line\":\"tty\",\"doing\":\"screen\\u009b\",\"since\":\"t\\\"q\"}";
  EXPECT_EQ(NodeLine(json), "node 3  A?]2;x?B\xC3\xA9, C?1m\xEF\xBF\xBD  12 min left  tty  screen? since t\"q  (node3.sock, pid )");
  EXPECT_EQ(NodeJson(json),
            "{\"node\":3,\"socket\":\"node3.sock\",\"pid\":null,\"caller\":\"A?]2;x?B\xC3\xA9\",\"city\":\"C?1m\xEF\xBF\xBD\","
            "\"minutes_left\":12,\"line\":\"tty\",\"doing\":\"screen?\",\"since\":\"t\\\"q\"}");
}

}  // namespace
}  // namespace tallyon::testing
