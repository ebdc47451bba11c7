#include "support/line_relay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <string>

#include "platform/telnet_filter.h"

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

// The door's bytes as the telnet client hands them on: commands out, IAC IAC as
// one FFh. Returns the count left at the front of `buffer`.
ssize_t TelnetSide(TelnetFilter& telnet, int side, char* buffer, ssize_t n) {
  if (side != 0) return n;
  return static_cast<ssize_t>(
      telnet.Filter(reinterpret_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(n)));
}

std::string DoubleIac(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    out.push_back(c);
    if (static_cast<std::uint8_t>(c) == kTelnetIac) out.push_back(c);
  }
  return out;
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
  TelnetFilter telnet;
  while (!stop_) {
    pollfd fds[2] = {{door_fd, POLLIN, 0}, {receiver_fd, POLLIN, 0}};
    if (::poll(fds, 2, 20) <= 0) continue;
    for (int side = 0; side < 2; ++side) {
      if (!(fds[side].revents & (POLLIN | POLLHUP))) continue;
      std::size_t want = sizeof buffer;
      if (side == 0 && options.pace_bytes != 0) want = options.pace_bytes;
      ssize_t n = ::read(fds[side].fd, buffer, want);
      if (n <= 0) return;
      if (options.telnet_client) n = TelnetSide(telnet, side, buffer, n);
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
      if (options.telnet_client && side == 1) out = DoubleIac(out);
      WriteAllTo(side == 0 ? receiver_fd : door_fd, out);
      if (side == 0 && options.pace_bytes != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }
}

TelnetClient::TelnetClient(int socket_fd) {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair_) != 0) return;
  RelayOptions options;
  options.telnet_client = true;
  relay_ = std::make_unique<LineRelay>(socket_fd, pair_[0], options);
}

TelnetClient::~TelnetClient() {
  // The receiver's end first, so that the relay stops writing to it.
  if (pair_[1] >= 0) ::close(pair_[1]);
  relay_.reset();
  if (pair_[0] >= 0) ::close(pair_[0]);
}

}  // namespace tallyon::testing
