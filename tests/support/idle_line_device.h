// A line device for tests to build on: no descriptor, carrier always there, nothing
// pending, and every control of the line a no-op; a test device overrides what it
// scripts or records.
#pragma once

#include <cstdint>

#include "platform/line_device.h"

namespace tallyon::testing {

class IdleLineDevice : public LineDevice {
 public:
  int Fd() const override { return -1; }
  LineIo Read(std::uint8_t*, std::size_t) override { return LineIo{0, true, false, false}; }
  LineIo Write(const iovec*, int) override { return LineIo{}; }
  bool Carrier() override { return true; }
  bool HasModemLines() const override { return false; }
  std::size_t OutputPending() override { return 0; }
  void DropInput() override {}
  std::uint32_t Speed() override { return 0; }
  bool SetDtr(bool) override { return true; }
  bool SetRts(bool) override { return true; }
  void EnableHardwareFlow() override {}
  bool HangUp() override { return false; }
  void KeepLinesAtClose() override {}
  void Close() override {}
};

}  // namespace tallyon::testing
