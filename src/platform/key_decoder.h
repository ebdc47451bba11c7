// Terminal key bytes to BIOS keys: xterm/VT220/rxvt/Linux-console cursor and function
// keys with their modifier forms, Alt as an ESC prefix, and UTF-8 text as code page
// 437 characters. Pure: the caller keeps the bytes and says when no more will follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/keyboard.h"

namespace tallyon {

enum class DecodeStatus {
  kKey,         // `key` is the next key
  kSkipped,     // the bytes are a key the PC keyboard does not have, or noise: dropped
  kIncomplete,  // the bytes may be the start of a longer sequence: wait for more
};

struct DecodeResult {
  DecodeStatus status = DecodeStatus::kIncomplete;
  std::size_t used = 0;  // bytes taken from the front (0 with kIncomplete)
  LocalKey key;
};

// How long the rest of a key sequence may take after its ESC before the ESC is taken
// as the Escape key: by every reader of key bytes alike, so that a console and the
// door it types into see the same keys.
inline constexpr int kLoneEscMs = 50;

// Decodes the key at the front of `bytes`. `complete` says that no more bytes will
// follow soon (the lone-ESC time has passed, or the input has ended): a partial
// sequence is then taken as it stands (a lone ESC is ESC) and kIncomplete never
// comes back. Empty `bytes` give kIncomplete.
DecodeResult DecodeKey(std::span<const std::uint8_t> bytes, bool complete);

// BIOS scan codes the keyboard produces and other code names.
inline constexpr std::uint8_t kScanEsc = 0x01, kScanBackspace = 0x0E, kScanTab = 0x0F,
                              kScanEnter = 0x1C;

}  // namespace tallyon
