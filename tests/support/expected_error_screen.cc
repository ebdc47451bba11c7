#include "support/expected_error_screen.h"

#include <stdlib.h>

namespace tallyon::testing {

std::string ExpectedErrorScreen(const std::string& path, bool ansi, const std::string& error_line) {
  auto dashes = [](std::size_t n) { return std::string(n, '\xC4'); };
  std::string out = ansi ? "\x1b[0;37;40m" : "";
  out += "\x1b[2J";
  out += "\r\n";
  out += "  QORVEX has intercepted a run-time error!\r\n";
  out += "\r\n";
  out += "  Exception: Your computer has attempted to execute an invalid\r\n";
  out += "  instruction due to an error in one of your programs,\r\n";
  out += "  namely: " + path + "\r\n";
  out += "\r\n";
  out += "  This is NOT a QORVEX error, but QORVEX is reporting the error so\r\n";
  out += "  you will know what program caused the error and so you can take\r\n";
  out += "  appropriate steps to prevent this same error from occuring again.\r\n";
  out += "\r\n";
  out += "  Please write down the information below and contact the publisher\r\n";
  out += "  of " + path + " so they may correct the problem. \r\n";
  out += "  It might also be a good idea to write down WHEN this error occures,\r\n";
  out += "  it may be valuable information for the programmer.\r\n";
  out += "\r\n";
  out += "  " + dashes(7) + "[ ERROR INFORMATION ]" + dashes(37) + "\r\n";
  out += error_line + "\r\n";
  out += "  " + dashes(65) + "\r\n";
  out += "\r\n";
  return out;
}

std::string DoorBinaryPath() {
  char* real = realpath(TALLYON_BINARY, nullptr);
  std::string path = real != nullptr ? real : TALLYON_BINARY;
  free(real);
  return path;
}

}  // namespace tallyon::testing
