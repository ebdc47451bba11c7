#include "platform/telnet_line.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/port_test_helpers.h"

namespace tallyon {
namespace {

using testing::kPatientMs;
using testing::ReadFor;
using testing::WriteAll;

// What the door offers first on every telnet line: WILL ECHO, WILL SGA, DO SGA.
const std::string kOffer = "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03";
// A request of the caller's (DO TERMINAL-TYPE) and the door's answer (WONT).
const std::string kRequest = "\xff\xfd\x18";
const std::string kAnswer = "\xff\xfc\x18";

// A telnet line on the door's end of a socket pair, its offer read by the caller.
struct TelnetPair {
  TelnetPair() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    if (AttachTelnetLine(fds[0], false, line) != OpenStatus::kOk) return;
    ok = ReadFor(fds[1], kOffer.size(), kPatientMs) == kOffer;
  }
  ~TelnetPair() {
    if (line != nullptr) line->Close();
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  TelnetPair(const TelnetPair&) = delete;
  TelnetPair& operator=(const TelnetPair&) = delete;

  // The caller asks once more; the door reads the request, which queues its answer.
  void Ask() {
    WriteAll(fds[1], kRequest);
    pollfd p{fds[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, kPatientMs), 1);
    std::uint8_t scratch[16];
    EXPECT_EQ(line->Read(scratch, sizeof scratch).count, 0u);
  }
  // One write of the door's encoded bytes, in as many spans as `pieces` holds.
  void Write(const std::vector<std::string>& pieces) {
    std::vector<iovec> spans;
    std::size_t total = 0;
    for (const std::string& piece : pieces) {
      spans.push_back(iovec{const_cast<char*>(piece.data()), piece.size()});
      total += piece.size();
    }
    if (total == 0) return;
    EXPECT_EQ(line->Write(spans.data(), static_cast<int>(spans.size())).count, total);
  }

  int fds[2] = {-1, -1};
  std::unique_ptr<LineDevice> line;
  bool ok = false;
};

// The caller's view of the wire: the door's bytes (IAC IAC as one 0xFF) and how many
// answers came between them; false when an IAC starts anything else (an answer cut
// into a doubled IAC).
bool ParseWire(const std::string& wire, std::string& data, int& answers) {
  for (std::size_t i = 0; i < wire.size(); ++i) {
    if (wire[i] != '\xff') {
      data.push_back(wire[i]);
    } else if (wire.compare(i, 2, "\xff\xff") == 0) {
      data.push_back(wire[i]);
      ++i;
    } else if (wire.compare(i, kAnswer.size(), kAnswer) == 0) {
      ++answers;
      i += kAnswer.size() - 1;
    } else {
      return false;
    }
  }
  return true;
}

// A run of 0xFF doubled on the wire, cut into three writes at every pair of places
// (the middle one split once more into two spans at every place), a request answered
// after each write: every answer goes out between whole pairs, also after a write
// that held nothing but 0xFF bytes.
TEST(TelnetLineTest, AnswersWaitForTheEndOfEveryDoubledIacHoweverTheWritesAreCut) {
  const std::string door = "a\xff\xff\xff" "b\xff";
  const std::string encoded = "a\xff\xff\xff\xff\xff\xff" "b\xff\xff";
  const std::size_t n = encoded.size();
  for (std::size_t i = 0; i <= n; ++i) {
    for (std::size_t j = i; j <= n; ++j) {
      for (std::size_t m = i; m <= j; ++m) {
        SCOPED_TRACE("writes cut at " + std::to_string(i) + ", " + std::to_string(j) +
                     ", middle spans at " + std::to_string(m));
        TelnetPair pair;
        ASSERT_TRUE(pair.ok);
        pair.Write({encoded.substr(0, i)});
        pair.Ask();
        pair.Write({encoded.substr(i, m - i), encoded.substr(m, j - m)});
        pair.Ask();
        pair.Write({encoded.substr(j)});
        pair.Ask();
        // An answer held back for the end of a pair goes out with the next write;
        // the last one with the caller's next request, after a plain byte.
        pair.Write({"z"});
        pair.Ask();
        std::string data;
        int answers = 0;
        const std::string wire = ReadFor(pair.fds[1], encoded.size() + 1 + 4 * kAnswer.size(), kPatientMs);
        ASSERT_TRUE(ParseWire(wire, data, answers)) << ::testing::PrintToString(wire);
        EXPECT_EQ(data, door + "z");
        EXPECT_EQ(answers, 4);
      }
    }
  }
}

}  // namespace
}  // namespace tallyon
