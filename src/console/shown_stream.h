// The local screen as a stream for a terminal (-D): what the interpreter draws and
// carries out, and nothing else. Host and caller bytes reach the terminal as the
// full-screen mode shows them: glyphs for every byte it draws (an ESC of a sequence
// it does not know is the glyph of its next byte, a control character its CP437
// glyph), and the commands it carries out rebuilt from what it parsed. No control
// sequence of the data reaches the sysop's terminal, an OSC that would set its title
// included.
#pragma once

#include <string>

#include "console/local_ansi.h"

namespace tallyon {

class ShownStream final : public AnsiEcho {
 public:
  void Drawn(const std::uint8_t* bytes, std::size_t count) override;
  void Carried(std::string_view sequence) override { out_.append(sequence); }
  void Coloured(std::uint8_t attr) override;
  void Cleared() override { out_ += "\x1b[2J\x1b[H"; }
  // Terminal bytes made so far, taken.
  std::string Take();

 private:
  std::string out_;
};

}  // namespace tallyon
