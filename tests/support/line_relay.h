// A relay in the middle of a caller's line for the ZMODEM tests: carries bytes both
// ways between the door's end and the receiver's end, and can damage and drop the
// door's bytes at set rates, damage the receiver's, and hold the door's bytes to a
// slow pace; or be the caller's telnet client.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

namespace tallyon::testing {

struct RelayOptions {
  unsigned flip_every = 0;        // one door byte in this many gets bits flipped (0: none)
  unsigned drop_every = 0;        // one door byte in this many is lost (0: none)
  unsigned reply_flip_every = 0;  // one receiver byte in this many gets bits flipped
  unsigned pace_bytes = 0;        // at most this many door bytes every 2 ms (0: no limit)
  // The caller's telnet client: telnet commands and doubled FFh taken out of the
  // door's bytes, the receiver's FFh doubled.
  bool telnet_client = false;
};

class LineRelay {
 public:
  LineRelay(int door_fd, int receiver_fd, RelayOptions options);
  ~LineRelay() { Stop(); }
  LineRelay(const LineRelay&) = delete;
  LineRelay& operator=(const LineRelay&) = delete;

  // Stops carrying; the descriptors stay open.
  void Stop();
  int damaged() const { return damaged_; }

 private:
  void Run(int door_fd, int receiver_fd, RelayOptions options);

  std::atomic<bool> stop_{false};
  std::atomic<int> damaged_{0};
  std::thread thread_;
};

// The caller's telnet client in front of a receiver on a telnet socket: the
// receiver reads and writes `fd()`.
class TelnetClient {
 public:
  explicit TelnetClient(int socket_fd);
  ~TelnetClient();
  TelnetClient(const TelnetClient&) = delete;
  TelnetClient& operator=(const TelnetClient&) = delete;
  int fd() const { return pair_[1]; }

 private:
  int pair_[2] = {-1, -1};
  std::unique_ptr<LineRelay> relay_;
};

}  // namespace tallyon::testing
