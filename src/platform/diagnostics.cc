#include "platform/diagnostics.h"

#include <unistd.h>

#include <string>

namespace tallyon {

void WriteDiagnostic(std::string_view text) {
  std::string line = "tallyon: ";
  for (char c : text) line.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
  line.push_back('\n');
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

}  // namespace tallyon
