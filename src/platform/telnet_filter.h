// The telnet layer of a caller's line that is a TCP connection: telnet commands
// are taken out of the input so that they never reach the door as keys, option
// requests are answered (TelnetOptions), and 0xFF is doubled on the way out. The
// parse state lives in the object, so a command may be split across any reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/telnet_options.h"

namespace tallyon {

inline constexpr std::uint8_t kTelnetIac = 255;
inline constexpr std::uint8_t kTelnetDont = 254;
inline constexpr std::uint8_t kTelnetDo = 253;
inline constexpr std::uint8_t kTelnetWont = 252;
inline constexpr std::uint8_t kTelnetWill = 251;
inline constexpr std::uint8_t kTelnetSb = 250;
inline constexpr std::uint8_t kTelnetSe = 240;

// A subnegotiation longer than this is taken as a broken stream: the filter goes
// back to plain data rather than swallowing the caller's keys for ever.
inline constexpr std::size_t kMaxSubnegotiation = 4096;

class TelnetFilter {
 public:
  // Filters `count` received bytes in place and returns how many door bytes are
  // left at the front: commands (IAC verb, IAC DO/DONT/WILL/WONT option, IAC SB ...
  // IAC SE) removed, IAC IAC as one 0xFF, CR NUL and CR LF as one CR.
  std::size_t Filter(std::uint8_t* bytes, std::size_t count);
  // Back to plain data and no options, as for a new connection.
  void Reset();

  // The option negotiation: the answers Filter queued, the door's offer, whether it
  // has settled.
  TelnetOptions& options() { return options_; }
  const TelnetOptions& options() const { return options_; }

  // Writes the telnet form of one outgoing byte to `out`; returns its length (1 or 2).
  static std::size_t Escape(std::uint8_t b, std::uint8_t out[2]);

 private:
  enum class State { kData, kCommand, kOption, kSub, kSubCommand };
  // Feeds one byte; true when it is a door byte (left in `b`).
  bool Step(std::uint8_t& b);
  bool StepData(std::uint8_t b);

  State state_ = State::kData;
  bool after_cr_ = false;  // the last door byte was CR: a NUL or LF right after it goes
  std::size_t sub_length_ = 0;
  std::uint8_t verb_ = 0;  // kOption: the verb before the option byte
  TelnetOptions options_;
};

}  // namespace tallyon
