// The sender's step machine against scripted receivers on a fake line and a fake
// clock: each script answers the headers the sender puts on the line, and the test
// looks at what the sender sent and how the send ended.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/zmodem/crc.h"
#include "platform/zmodem/sender.h"
#include "support/fakes.h"
#include "support/host_dir.h"

namespace tallyon::zmodem {
namespace {

using testing::FakeClock;
using testing::FakeSerialPort;
using testing::TempDir;

constexpr std::uint8_t kFullDuplex = kCanFdx | kCanOvio;

// The receiver's end of the fake line: reads the headers the sender sent (hex and
// binary ones; the test files hold no "*" so that no data looks like one), answers
// through the script, and lets the fake clock run while the sender waits.
class ScriptedLink final : public LineWaits {
 public:
  using Script = std::function<void(ScriptedLink&, const Header&)>;

  explicit ScriptedLink(Script script) : script_(std::move(script)) { port.open = true; }

  void Wait(SerialPort&, bool, int timeout_ms) override {
    clock.AdvanceMillis(std::max(timeout_ms, 1));
    ReadSent();
    port.Pump();
  }

  void Answer(const Header& h) {
    Bytes b;
    AppendHexHeader(h, b);
    port.Receive(std::string(b.begin(), b.end()));
  }
  void AnswerRinit(std::uint8_t flags = kFullDuplex) { Answer(FlagsHeader(kZrinit, flags)); }
  // Every header the sender sent, in order, and the file bytes put on the line.
  std::vector<Header> sent;
  std::vector<std::size_t> sent_at;  // the offset in `line` where each header ends
  std::string line;
  int Count(std::uint8_t type) const {
    int n = 0;
    for (const Header& h : sent) n += h.type == type;
    return n;
  }
  int CountAt(std::uint8_t type, std::uint32_t position) const {
    int n = 0;
    for (const Header& h : sent) n += h.type == type && h.Position() == position;
    return n;
  }
  // The end byte of the last data subpacket before the header `index` (h, i, j, k
  // for ZCRCE, ZCRCG, ZCRCQ, ZCRCW; 0 for none).
  char LastEndBefore(std::size_t index) const {
    for (std::size_t at = sent_at[index]; at-- > 1;) {
      if (line[at - 1] == '\x18' && line[at] >= 'h' && line[at] <= 'k') return line[at];
    }
    return 0;
  }
  std::size_t IndexOf(std::uint8_t type, int nth = 0) const {
    for (std::size_t i = 0; i < sent.size(); ++i) {
      if (sent[i].type == type && nth-- == 0) return i;
    }
    return sent.size();
  }

  FakeClock clock;
  FakeSerialPort port;
  bool keep_line = true;  // keep what was sent (off for long sends)
  // Each ZCRCQ is answered with a ZACK for all that was sent, as receivers do.
  bool ack_queries = true;

 private:
  void ReadSent() {
    for (; read_at_ < port.sent.size(); ++read_at_) {
      const char c = port.sent[read_at_];
      if (keep_line) line.push_back(c);
      // ZDLE j ends a ZCRCQ subpacket and appears nowhere else in these files' frames.
      if (ack_queries && last_ == '\x18' && c == 'j') Answer(PositionHeader(kZack, 0x7FFFFFFF));
      last_ = c;
      Reply r = parser_.Feed(static_cast<std::uint8_t>(c));
      if (r.kind != ReplyKind::kHeader) continue;
      sent.push_back(r.header);
      sent_at.push_back(line.size());
      script_(*this, r.header);
    }
    if (!keep_line) {
      port.sent.clear();
      read_at_ = 0;
    }
  }

  Script script_;
  ReplyParser parser_;
  std::size_t read_at_ = 0;
  char last_ = 0;
};

std::string Text(std::size_t size) {
  std::string text;
  while (text.size() < size) text += "The quick brown fox jumps over the lazy dog. ";
  return text.substr(0, size);
}

// A receiver that takes the file as it comes.
void Plain(ScriptedLink& link, const Header& h) {
  switch (h.type) {
    case kZrqinit: link.AnswerRinit(); break;
    case kZfile: link.Answer(PositionHeader(kZrpos, 0)); break;
    case kZeof: link.AnswerRinit(); break;
    case kZfin: link.Answer(Header{kZfin, {}}); break;
    default: break;
  }
}

struct SendRun {
  SendStatus status;
  std::int64_t elapsed_ms;
};

SendRun Send(ScriptedLink& link, const std::string& content, SendOptions options = {},
         Sender::AbortTest abort = nullptr) {
  TempDir dir;
  dir.WriteFile("FILE.TXT", content);
  Sender sender(link.port, link.clock, options, &link);
  sender.SetFile(dir.path() + "FILE.TXT");
  if (abort) sender.SetAbortTest(abort);
  const std::int64_t start = link.clock.elapsed_ms;
  SendStatus status = sender.Transmit();
  return {status, link.clock.elapsed_ms - start};
}

TEST(SendStepsTest, EachReceiverAnswerEndsTheSendAsItShould) {
  struct Case {
    const char* what;
    ScriptedLink::Script script;
    SendStatus status;
    std::function<void(const ScriptedLink&)> check;
  };
  const Case cases[] = {
      {"ZSKIP: no data, straight to the goodbye",
       [](ScriptedLink& l, const Header& h) {
         if (h.type == kZfile) {
           l.Answer(Header{kZskip, {}});
         } else {
           Plain(l, h);
         }
       },
       SendStatus::kSkipped,
       [](const ScriptedLink& l) {
         EXPECT_EQ(l.Count(kZdata), 0);
         EXPECT_EQ(l.Count(kZfin), 1);
       }},
      {"ZFERR: the receiver cannot write; it is cancelled",
       [](ScriptedLink& l, const Header& h) {
         if (h.type == kZdata) {
           l.Answer(Header{kZferr, {}});
         } else {
           Plain(l, h);
         }
       },
       SendStatus::kRefused,
       [](const ScriptedLink& l) {
         EXPECT_NE(l.port.sent.find(std::string(8, '\x18') + std::string(8, '\x08')), std::string::npos);
       }},
      {"ZNAK to ZFILE: ZFILE again",
       [n = 0](ScriptedLink& l, const Header& h) mutable {
         if (h.type == kZfile && n++ == 0) {
           l.Answer(Header{kZnak, {}});
         } else {
           Plain(l, h);
         }
       },
       SendStatus::kOk, [](const ScriptedLink& l) { EXPECT_EQ(l.Count(kZfile), 2); }},
      {"ZNAK to ZRQINIT: ZRQINIT again",
       [n = 0](ScriptedLink& l, const Header& h) mutable {
         if (h.type == kZrqinit && n++ == 0) {
           l.Answer(Header{kZnak, {}});
         } else {
           Plain(l, h);
         }
       },
       SendStatus::kOk, [](const ScriptedLink& l) { EXPECT_EQ(l.Count(kZrqinit), 2); }},
      {"ZNAK to ZEOF: ZEOF again",
       [n = 0](ScriptedLink& l, const Header& h) mutable {
         if (h.type == kZeof && n++ == 0) {
           l.Answer(Header{kZnak, {}});
         } else {
           Plain(l, h);
         }
       },
       SendStatus::kOk, [](const ScriptedLink& l) { EXPECT_EQ(l.Count(kZeof), 2); }},
      {"ZCHALLENGE: answered with its own number",
       [](ScriptedLink& l, const Header& h) {
         if (h.type == kZrqinit) l.Answer(PositionHeader(kZchallenge, 0x12345678));
         Plain(l, h);
       },
       SendStatus::kOk,
       [](const ScriptedLink& l) { EXPECT_EQ(l.CountAt(kZack, 0x12345678), 1); }},
      {"ZCRC: the file's CRC-32, then the data",
       [](ScriptedLink& l, const Header& h) {
         if (h.type == kZfile) {
           l.Answer(PositionHeader(kZcrc, 0));
         } else if (h.type == kZcrc) {
           l.Answer(PositionHeader(kZrpos, 0));
         } else {
           Plain(l, h);
         }
       },
       SendStatus::kOk,
       [](const ScriptedLink& l) {
         const std::string text = Text(3000);
         const std::uint32_t crc =
             Crc32(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
         EXPECT_EQ(l.CountAt(kZcrc, crc), 1);
         EXPECT_EQ(l.Count(kZdata), 1);
       }},
      {"ZABORT: the session is over, no cancel",
       [](ScriptedLink& l, const Header& h) {
         if (h.type == kZdata) {
           l.Answer(Header{kZabort, {}});
         } else {
           Plain(l, h);
         }
       },
       SendStatus::kCancelled,
       [](const ScriptedLink& l) { EXPECT_EQ(l.port.sent.find(std::string(8, '\x18')), std::string::npos); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedLink link(c.script);
    EXPECT_EQ(Send(link, Text(3000)).status, c.status);
    c.check(link);
  }
}

TEST(SendStepsTest, DataEndsWithZcrceAndZeofFollowsAtOnce) {
  struct Case {
    std::size_t size;
    int zdata;
  };
  // An empty file still gets a ZDATA frame with an empty subpacket.
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{20000, 1}}) {
    SCOPED_TRACE(c.size);
    ScriptedLink link(Plain);
    EXPECT_EQ(Send(link, Text(c.size)).status, SendStatus::kOk);
    EXPECT_EQ(link.Count(kZdata), c.zdata);
    EXPECT_EQ(link.Count(kZack), 0);  // nothing waited for an acknowledgement
    const std::size_t eof = link.IndexOf(kZeof);
    ASSERT_LT(eof, link.sent.size());
    EXPECT_EQ(link.sent[eof - 1].type, kZdata);
    EXPECT_EQ(link.LastEndBefore(eof), 'h');
    EXPECT_EQ(link.sent[eof].Position(), c.size);
    // The receiver's goodbye is answered with "OO", the session's last bytes.
    ASSERT_GE(link.port.sent.size(), 2u);
    EXPECT_EQ(link.port.sent.substr(link.port.sent.size() - 2), "OO");
  }
}

TEST(SendStepsTest, AZrinitAfterTheZeofEndsTheFileInAnyStage) {
  // The ZEOF's answer comes late, when the sender has timed out and is sending the
  // data again: the file is done, and neither its data nor its ZEOF goes again.
  ScriptedLink link([eofs = 0, zdata = 0](ScriptedLink& l, const Header& h) mutable {
    if (h.type == kZeof && eofs++ == 0) return;
    if (h.type == kZdata && zdata++ == 1) {
      l.AnswerRinit();
      return;
    }
    Plain(l, h);
  });
  link.ack_queries = false;
  // The line takes little at a time, so that the answer comes while the data goes.
  link.port.on_pump = [&link] { link.port.room = 256; };
  EXPECT_EQ(Send(link, Text(3000), SendOptions{1000, 5}).status, SendStatus::kOk);
  EXPECT_EQ(link.Count(kZdata), 2);
  EXPECT_EQ(link.Count(kZeof), 1);
  EXPECT_EQ(link.Count(kZfin), 1);
}

TEST(SendStepsTest, Esc8InTheReceiversZrinitEscapesFfh) {
  for (bool esc8 : {false, true}) {
    SCOPED_TRACE(esc8);
    ScriptedLink link([esc8](ScriptedLink& l, const Header& h) {
      if (h.type == kZrqinit) {
        l.AnswerRinit(static_cast<std::uint8_t>(kFullDuplex | (esc8 ? kEsc8 : 0)));
      } else {
        Plain(l, h);
      }
    });
    EXPECT_EQ(Send(link, Text(500) + "\xff\xff" + Text(500)).status, SendStatus::kOk);
    EXPECT_EQ(link.line.find("\x18m") != std::string::npos, esc8);
    EXPECT_EQ(link.line.find("\xff\xff") == std::string::npos, esc8);
  }
}

TEST(SendStepsTest, ARepeatedZrposIsHonouredEachTime) {
  ScriptedLink link([n = 0](ScriptedLink& l, const Header& h) mutable {
    // The place is asked for again when the data resent after the first ZRPOS was
    // hit too.
    if (h.type == kZdata && n < 3) {
      ++n;
      l.Answer(PositionHeader(kZrpos, 2048));
      return;
    }
    Plain(l, h);
  });
  EXPECT_EQ(Send(link, Text(30000)).status, SendStatus::kOk);
  EXPECT_EQ(link.CountAt(kZdata, 2048), 3);
}

TEST(SendStepsTest, AnAckTimeOutResendsFromTheLastAcknowledgedPlace) {
  // A receiver that cannot overlap its writes gets ZCRCW after each subpacket; this
  // one acknowledges two, misses the third, and later takes the rest.
  ScriptedLink link([](ScriptedLink& l, const Header& h) {
    if (h.type == kZrqinit) {
      l.AnswerRinit(kCanFdx);
    } else {
      Plain(l, h);
    }
  });
  // The acknowledgements come from the subpacket ends, which are no headers: look
  // at the line after each wait instead.
  TempDir dir;
  dir.WriteFile("FILE.TXT", Text(5000));
  Sender sender(link.port, link.clock, SendOptions{1000, 5}, &link);
  sender.SetFile(dir.path() + "FILE.TXT");
  int acked = 0;
  sender.SetAbortTest([&] {
    // Each ZCRCW ("\x18k") on the line so far is answered, but for the third.
    std::size_t ends = 0;
    for (std::size_t at = link.line.find("\x18k"); at != std::string::npos;
         at = link.line.find("\x18k", at + 1)) {
      ++ends;
    }
    ends = ends > 0 ? ends - 1 : 0;  // the ZFILE's subpacket ends with ZCRCW too
    while (acked < static_cast<int>(ends)) {
      ++acked;
      if (acked != 3) link.Answer(PositionHeader(kZack, static_cast<std::uint32_t>(acked) * 1024));
    }
    return false;
  });
  EXPECT_EQ(sender.Transmit(), SendStatus::kOk);
  // After the time-out the data starts again at 2048, not at the frame's start.
  EXPECT_EQ(link.CountAt(kZdata, 2048), 2);
  EXPECT_EQ(link.CountAt(kZdata, 0), 1);
}

TEST(SendStepsTest, AZeofTimeOutResendsWhatWasNotAcknowledged) {
  // A receiver that lost data ignores a ZEOF for a place it has not reached: the
  // sender does not keep sending ZEOF (which would keep the receiver from timing
  // out), it sends the data again from the last acknowledged place.
  ScriptedLink link([eofs = 0](ScriptedLink& l, const Header& h) mutable {
    if (h.type == kZeof && eofs++ == 0) return;
    Plain(l, h);
  });
  link.ack_queries = false;  // it has acknowledged nothing
  EXPECT_EQ(Send(link, Text(3000), SendOptions{1000, 5}).status, SendStatus::kOk);
  EXPECT_EQ(link.CountAt(kZdata, 0), 2);
  EXPECT_EQ(link.Count(kZeof), 2);
}

TEST(SendStepsTest, OnASocketAnErrorHoldsTheDataToAWindowUntilTheLineIsCleanAgain) {
  // The first ZRPOS: a small window. Each acknowledgement of a ZCRCQ after it
  // doubles the window, until the data streams again without one.
  ScriptedLink link([n = 0](ScriptedLink& l, const Header& h) mutable {
    if (h.type == kZdata && n++ == 0) {
      l.Answer(PositionHeader(kZrpos, 0));
      return;
    }
    Plain(l, h);
  });
  link.port.telnet = true;
  link.ack_queries = false;
  TempDir dir;
  dir.WriteFile("FILE.TXT", Text(4 << 20));
  Sender sender(link.port, link.clock, SendOptions{}, &link);
  sender.SetFile(dir.path() + "FILE.TXT");
  std::uint32_t smallest = UINT32_MAX, largest = 0;
  std::size_t queries = 0;
  sender.SetAbortTest([&] {
    if (sender.Window() != 0) {
      smallest = std::min(smallest, sender.Window());
      largest = std::max(largest, sender.Window());
    }
    // Every ZCRCQ on the line is answered (a ZACK for all that was sent).
    std::size_t seen = 0;
    for (std::size_t at = link.line.find("\x18j"); at != std::string::npos;
         at = link.line.find("\x18j", at + 1)) {
      ++seen;
    }
    for (; queries < seen; ++queries) link.Answer(PositionHeader(kZack, 0x7FFFFFFF));
    return false;
  });
  EXPECT_EQ(sender.Transmit(), SendStatus::kOk);
  EXPECT_EQ(smallest, 32u * 1024);
  EXPECT_GE(largest, 1u << 20);
  // At the end as wide as it gets, which still bounds what a silent receiver costs.
  EXPECT_GE(sender.Window(), 16u << 20);
  EXPECT_LE(sender.Window(), 64u << 20);
}

TEST(SendStepsTest, AReceiverSilentAfterZfinEndsTheSendAfterOneShortWait) {
  ScriptedLink link([](ScriptedLink& l, const Header& h) {
    if (h.type != kZfin) Plain(l, h);
  });
  SendOptions options;
  SendRun run = Send(link, Text(100), options);
  EXPECT_EQ(run.status, SendStatus::kOk);
  EXPECT_EQ(link.Count(kZfin), 1);
  EXPECT_LE(run.elapsed_ms, options.fin_timeout_ms + 200);
}

TEST(SendStepsTest, ASendIsBounded) {
  struct Case {
    const char* what;
    std::function<std::uint32_t(int)> place;  // of the nth ZRPOS
  };
  const Case cases[] = {
      // The same place again and again: stopped after a fixed number of them.
      {"one place", [](int) { return 4096u; }},
      // Ever new places, back and forth: stopped once far more than the file went out.
      {"back and forth", [](int n) { return static_cast<std::uint32_t>(n % 2 == 0 ? 1000 + n : n); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedLink link([&c, n = 0](ScriptedLink& l, const Header& h) mutable {
      if (h.type == kZdata) {
        l.Answer(PositionHeader(kZrpos, c.place(++n)));
        return;
      }
      Plain(l, h);
    });
    link.keep_line = false;
    EXPECT_EQ(Send(link, Text(1 << 20)).status, SendStatus::kTooManyErrors);
    EXPECT_EQ(link.Count(kZeof), 0);
  }
}

TEST(SendStepsTest, ALineThatTakesNothingHoldsTheCancelBackNoLongerThanItsTime) {
  ScriptedLink link(Plain);
  SendOptions options;
  std::int64_t aborted_at = -1;
  TempDir dir;
  dir.WriteFile("FILE.TXT", Text(1 << 20));
  Sender sender(link.port, link.clock, options, &link);
  sender.SetFile(dir.path() + "FILE.TXT");
  sender.SetAbortTest([&] {
    if (link.Count(kZdata) == 0) return false;
    link.port.stuck = true;  // the caller's terminal stops reading
    link.port.room = 0;
    if (aborted_at < 0) aborted_at = link.clock.elapsed_ms;
    return link.clock.elapsed_ms - aborted_at >= 200;  // ESC, a little later
  });
  EXPECT_EQ(sender.Transmit(), SendStatus::kAborted);
  EXPECT_LE(link.clock.elapsed_ms - aborted_at, 200 + options.cancel_ms + 200);
}

}  // namespace
}  // namespace tallyon::zmodem
