#include "platform/line_settings.h"

namespace tallyon {

const char* LineProtocolName(LineProtocol protocol) {
  return protocol == LineProtocol::kTelnet ? "telnet" : "raw";
}

const std::string& LineSettings::ComDevice(int com) const {
  static const std::string kNone;
  return com >= 1 && com <= kLastComPort ? com_devices[static_cast<std::size_t>(com)] : kNone;
}

}  // namespace tallyon
