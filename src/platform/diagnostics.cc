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
};

DiagnosticTarget& Target() {
  static DiagnosticTarget target;
  return target;
}

}  // namespace

void WriteDiagnostic(std::string_view text) {
  DiagnosticTarget& target = Target();
  if (target.fd < 0) return;
  std::string line = "tallyon: ";
  for (char c : text) line.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
  line.push_back('\n');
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

void ReleaseDiagnostics() {
  DiagnosticTarget& target = Target();
  target.hold = false;
  if (target.fd >= 0 && !target.held.empty()) WriteAll(target.fd, target.held);
  target.held.clear();
}

}  // namespace tallyon
