// The door's side of telnet option negotiation. At the start the door offers to echo
// and to suppress go-ahead and asks the client to suppress go-ahead too, which puts
// a client such as Linux telnet into character-at-a-time mode without local echo.
// Every other option is refused. Each option keeps the state of RFC 1143 on both
// sides, so a repeated or crossing request gets at most one answer and two peers
// never loop (a host that negotiated the same options already sees harmless
// repeats, which it ignores).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tallyon {

inline constexpr std::uint8_t kTelnetOptionEcho = 1;
inline constexpr std::uint8_t kTelnetOptionSga = 3;

class TelnetOptions {
 public:
  // Queues the door's opening offer: WILL ECHO, WILL SGA, DO SGA.
  void Offer();
  // Takes one received IAC verb option (verb WILL, WONT, DO or DONT) and queues the
  // answer, if one is due.
  void Receive(std::uint8_t verb, std::uint8_t option);
  // True once no offer of the door waits for its answer.
  bool Settled() const;

  // The command bytes queued for the client; the caller sends them and calls Sent.
  const std::string& Pending() const { return pending_; }
  void Sent(std::size_t count) { pending_.erase(0, count); }

 private:
  // The states of RFC 1143 that the door uses: it never asks to turn an option off,
  // so it never waits for the answer to that (WANTNO).
  enum class State : std::uint8_t { kNo, kYes, kWantYes };
  // Whether the door agrees to the option being on at that side.
  static bool DoorWill(std::uint8_t option);
  static bool DoorWantsClientTo(std::uint8_t option);
  void Queue(std::uint8_t verb, std::uint8_t option);
  void Ask(std::array<State, 256>& side, std::uint8_t verb, std::uint8_t option);

  std::array<State, 256> door_{};    // options the door performs (WILL / DO from the client)
  std::array<State, 256> client_{};  // options the client performs (DO / WILL from the client)
  std::string pending_;
};

}  // namespace tallyon
