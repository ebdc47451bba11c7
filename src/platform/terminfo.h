// The one terminfo capability the local screen needs: how many colours the sysop's
// terminal shows. Reads the compiled terminfo database directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tallyon {

// The "colors" number of the compiled terminfo entry (legacy or 32-bit number format);
// 0 when the entry has none; nothing when the entry cannot be read.
std::optional<int> TerminfoColoursFromEntry(std::string_view entry);

// The sysop's terminal as the environment names it: TERM, and where its description
// is looked for (TERMINFO, HOME, TERMINFO_DIRS; empty: not set).
struct TerminalNames {
  std::string term;
  std::string terminfo;
  std::string home;
  std::optional<std::string> terminfo_dirs;
};

// Finds the entry for `names.term` in the usual places ($TERMINFO, ~/.terminfo,
// $TERMINFO_DIRS, /etc/terminfo, /lib/terminfo, /usr/share/terminfo) and reads its
// colour count; nothing when there is no readable entry.
std::optional<int> TerminfoColours(const TerminalNames& names);

// Whether the terminal named by TERM shows fewer than 8 colours. A terminal without a
// terminfo entry counts as colour unless TERM is empty or "dumb".
bool TerminalIsMono(const TerminalNames& names);

}  // namespace tallyon
