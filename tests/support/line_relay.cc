#include "support/line_relay.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>

#include "platform/frame_writer.h"

namespace tallyon::testing {

LineRelay::LineRelay(int door_fd, int receiver_fd, RelayOptions options)
    : thread_([this, door_fd, receiver_fd, options] { Run(door_fd, receiver_fd, options); }) {}

void LineRelay::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void LineRelay::Run(int door_fd, int receiver_fd, RelayOptions options) {
  std::mt19937 random(42);
  auto one_in = [&random](unsigned n) { return n != 0 && random() % n == 0; };
  char buffer[8192];
  while (!stop_) {
    pollfd fds[2] = {{door_fd, POLLIN, 0}, {receiver_fd, POLLIN, 0}};
    if (::poll(fds, 2, 20) <= 0) continue;
    for (int side = 0; side < 2; ++side) {
      if (!(fds[side].revents & (POLLIN | POLLHUP))) continue;
      std::size_t want = sizeof buffer;
      if (side == 0 && options.pace_bytes != 0) want = options.pace_bytes;
      ssize_t n = ::read(fds[side].fd, buffer, want);
      if (n <= 0) return;
      std::string out;
      for (ssize_t i = 0; i < n; ++i) {
        char c = buffer[i];
        if (side == 0 && one_in(options.drop_every)) {
          ++damaged_;
          continue;
        }
        if (one_in(side == 0 ? options.flip_every : options.reply_flip_every)) {
          c = static_cast<char>(c ^ 0x24);
          ++damaged_;
        }
        out.push_back(c);
      }
      WriteAll(side == 0 ? receiver_fd : door_fd, out);
      if (side == 0 && options.pace_bytes != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }
}

}  // namespace tallyon::testing
