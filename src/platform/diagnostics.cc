#include "platform/diagnostics.h"

#include <unistd.h>

#include <string>

#include "platform/frame_writer.h"

namespace tallyon {
namespace {

// Held lines are kept up to this much; a run that fails this often says enough before.
constexpr std::size_t kMaxHeld = 16 * 1024;

struct DiagnosticTarget {
  int fd = STDERR_FILENO;
  bool hold = false;
  std::string held;
  int log_fd = -1;
};

DiagnosticTarget& Target() {
  static DiagnosticTarget target;
  return target;
}

// "tallyon: ", the text with its control characters as "?", and a line end.
std::string DiagnosticLine(std::string_view text) {
  std::string line = "tallyon: ";
  for (char c : text) line.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
  line.push_back('\n');
  return line;
}

}  // namespace

void WriteDiagnostic(std::string_view text) {
  DiagnosticTarget& target = Target();
  if (target.fd < 0) return;
  const std::string line = DiagnosticLine(text);
  if (!target.hold) {
    WriteAll(target.fd, line);
  } else if (target.held.size() + line.size() <= kMaxHeld) {
    target.held += line;
  }
}

void SetDiagnosticTarget(int fd, bool hold) {
  DiagnosticTarget& target = Target();
  target.fd = fd;
  target.hold = hold;
}

void WriteLogLine(std::string_view text) {
  WriteDiagnostic(text);
  const int fd = Target().log_fd;
  if (fd < 0) return;
  const std::string line = DiagnosticLine(text);
  // One write: with O_APPEND the line lands whole after the lines of other doors.
  if (::write(fd, line.data(), line.size()) < 0) return;  // a log that fails stops nothing
}

void SetLogFile(int fd) { Target().log_fd = fd; }

void ReleaseDiagnostics() {
  DiagnosticTarget& target = Target();
  target.hold = false;
  if (target.fd >= 0 && !target.held.empty()) WriteAll(target.fd, target.held);
  target.held.clear();
}

}  // namespace tallyon
