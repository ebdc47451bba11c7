#include "support/rz_receiver.h"

#include "support/deadline.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

namespace tallyon::testing {

RzReceiver::RzReceiver(int line_fd, const std::vector<std::string>& args,
                       const std::string& program) {
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string log = dir_.path() + ".rz-log";
  pid_ = ::fork();
  if (pid_ == 0) {
    if (::chdir(dir_.path().c_str()) != 0) ::_exit(126);
    int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(line_fd, 0);
    ::dup2(line_fd, 1);
    if (err >= 0) ::dup2(err, 2);
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::execvp(argv_text[0].c_str(), argv.data());
    ::_exit(127);
  }
}

RzReceiver::~RzReceiver() {
  if (pid_ > 0) Wait(0);
}

int RzReceiver::Wait(int timeout_ms) {
  if (pid_ <= 0) return exit_code_;
  int status = 0;
  const bool ended = WaitForExit(pid_, &status, timeout_ms);
  pid_ = -1;
  exit_code_ = !ended ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exit_code_;
}

namespace {

const std::string kReceiverDir = std::string(TALLYON_SOURCE_DIR) + "/tests/receivers/";

}  // namespace

std::vector<std::string> WebReceiverArgs(const std::string& library, bool telnet) {
  std::vector<std::string> args = {kReceiverDir + "receive.js", library, ".", "--timeout", "60"};
  if (telnet) args.push_back("--telnet");
  return args;
}

bool WebReceiversInstalled() {
  return ::access("/usr/bin/node", X_OK) == 0 &&
         ::access((kReceiverDir + "node_modules/zmodem.js/package.json").c_str(), R_OK) == 0 &&
         ::access((kReceiverDir + "node_modules/zmodem2/package.json").c_str(), R_OK) == 0;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

}  // namespace tallyon::testing
