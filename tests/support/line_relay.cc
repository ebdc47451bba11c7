#include "support/line_relay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <string>

namespace tallyon::testing {
namespace {

// A socket whose reader has gone must not end the test with SIGPIPE.
ssize_t WriteSome(int fd, const char* bytes, std::size_t count) {
  ssize_t n = ::send(fd, bytes, count, MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes, count);
  return n;
}

void WriteAllTo(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = WriteSome(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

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
      WriteAllTo(side == 0 ? receiver_fd : door_fd, out);
      if (side == 0 && options.pace_bytes != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }
}

}  // namespace tallyon::testing
