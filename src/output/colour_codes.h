// Colour codes in the door's texts: pipe codes (|nn) and @X codes (@Xhl), turned into
// ANSI colour sequences, or removed when the caller has no ANSI.
#pragma once

#include <cstdint>

#include "base/pstring.h"

namespace tallyon {

struct NodeConfig;

inline constexpr char kAnsiDigits[] = "04261537";

// ESC "[" with the attribute and foreground parameters of PC colour v, no final "m".
PString AnsiForeground(std::uint8_t v);
// ";4" and a digit when joined, else ESC "[4" and a digit; no final "m".
PString AnsiBackground(std::uint8_t v, bool joined);

// Both passes change the text in place; the host colour strings come from `config`.
void TranslatePipeCodes(PString& text, bool ansi, const NodeConfig& config);
void TranslateColourCodes(PString& text, bool ansi, const NodeConfig& config);

}  // namespace tallyon
