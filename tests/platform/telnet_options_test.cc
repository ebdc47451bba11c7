#include "platform/telnet_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallyon {
namespace {

constexpr std::uint8_t kWill = 251, kWont = 252, kDo = 253, kDont = 254;
constexpr std::uint8_t kTtype = 24, kNaws = 31, kBinary = 0;

struct Command {
  std::uint8_t verb;
  std::uint8_t option;
};

std::string Bytes(const std::vector<Command>& commands) {
  std::string out;
  for (const Command& c : commands) {
    out += '\xff';
    out += static_cast<char>(c.verb);
    out += static_cast<char>(c.option);
  }
  return out;
}

const std::vector<Command> kOffer = {{kWill, 1}, {kWill, 3}, {kDo, 3}};

TEST(TelnetOptionsTest, OfferIsEchoAndSuppressGoAhead) {
  TelnetOptions options;
  EXPECT_TRUE(options.Settled());  // nothing asked yet
  options.Offer();
  EXPECT_EQ(options.Pending(), Bytes(kOffer));
  EXPECT_FALSE(options.Settled());
  options.Sent(4);
  EXPECT_EQ(options.Pending(), Bytes(kOffer).substr(4));
}

// What the client sends after the door's offer, and what the door answers to it.
TEST(TelnetOptionsTest, AnswersFollowTheOptionRules) {
  struct Case {
    const char* name;
    std::vector<Command> received;
    std::vector<Command> answers;
    bool settled;
  };
  const Case cases[] = {
      {"the client agrees to all", {{kDo, 1}, {kDo, 3}, {kWill, 3}}, {}, true},
      {"an answer still missing", {{kDo, 1}, {kDo, 3}}, {}, false},
      {"the client refuses all", {{kDont, 1}, {kDont, 3}, {kWont, 3}}, {}, true},
      {"repeats after agreeing get nothing",
       {{kDo, 1}, {kDo, 3}, {kWill, 3}, {kDo, 1}, {kDo, 1}, {kWill, 3}}, {}, true},
      {"a host that negotiated first: its requests cross ours",
       {{kDo, 1}, {kDo, 1}, {kDo, 3}, {kWill, 3}, {kWill, 3}}, {}, true},
      {"unknown options are refused, each time asked",
       {{kWill, kTtype}, {kWill, kNaws}, {kDo, kBinary}, {kDo, kBinary}},
       {{kDont, kTtype}, {kDont, kNaws}, {kWont, kBinary}, {kWont, kBinary}}, false},
      {"turning an unknown option off needs no answer", {{kWont, kTtype}, {kDont, kTtype}}, {},
       false},
      {"echo turned off after it was on is acknowledged once",
       {{kDo, 1}, {kDont, 1}, {kDont, 1}, {kDo, 1}},
       {{kWont, 1}, {kWill, 1}}, false},
      {"the client asks to echo itself: refused, it is the door's",
       {{kWill, 1}}, {{kDont, 1}}, false},
      {"the client withdraws go-ahead suppression", {{kWill, 3}, {kWont, 3}}, {{kDont, 3}},
       false},
  };
  for (const Case& c : cases) {
    TelnetOptions options;
    options.Offer();
    options.Sent(options.Pending().size());
    for (const Command& r : c.received) options.Receive(r.verb, r.option);
    EXPECT_EQ(options.Pending(), Bytes(c.answers)) << c.name;
    EXPECT_EQ(options.Settled(), c.settled) << c.name;
  }
}

// Two doors facing each other (each the other's client) agree once and go quiet.
TEST(TelnetOptionsTest, TwoPeersNeverLoop) {
  TelnetOptions a, b;
  a.Offer();
  b.Offer();
  for (int round = 0; round < 10; ++round) {
    std::string from_a = a.Pending(), from_b = b.Pending();
    a.Sent(from_a.size());
    b.Sent(from_b.size());
    for (std::size_t i = 0; i + 2 < from_a.size() + 1; i += 3) {
      b.Receive(static_cast<std::uint8_t>(from_a[i + 1]), static_cast<std::uint8_t>(from_a[i + 2]));
    }
    for (std::size_t i = 0; i + 2 < from_b.size() + 1; i += 3) {
      a.Receive(static_cast<std::uint8_t>(from_b[i + 1]), static_cast<std::uint8_t>(from_b[i + 2]));
    }
  }
  EXPECT_EQ(a.Pending(), "");
  EXPECT_EQ(b.Pending(), "");
  EXPECT_TRUE(a.Settled());
  EXPECT_TRUE(b.Settled());
}

}  // namespace
}  // namespace tallyon
