#include "platform/terminfo.h"

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <vector>

#include "platform/regular_file.h"

namespace tallyon {
namespace {

constexpr int kLegacyMagic = 0432;   // numbers are 16-bit
constexpr int kExtendedMagic = 01036;  // numbers are 32-bit
constexpr int kColoursIndex = 13;      // "colors" among the numeric capabilities
constexpr std::size_t kMaxEntry = 1 << 20;

int Short(std::string_view s, std::size_t at) {
  const auto lo = static_cast<std::uint8_t>(s[at]);
  const auto hi = static_cast<std::uint8_t>(s[at + 1]);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
}

std::int32_t Long(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
  return static_cast<std::int32_t>(v);
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::string data;
  FileProblem problem;
  if (!ReadWholeFile(path, kMaxEntry, data, problem)) return std::nullopt;
  return data;
}

std::vector<std::string> SearchDirs(const TerminalNames& names) {
  std::vector<std::string> dirs;
  if (!names.terminfo.empty()) dirs.push_back(names.terminfo);
  if (!names.home.empty()) dirs.push_back(names.home + "/.terminfo");
  const std::vector<std::string> defaults = {"/etc/terminfo", "/lib/terminfo",
                                             "/usr/share/terminfo"};
  if (names.terminfo_dirs.has_value()) {
    std::string_view rest(*names.terminfo_dirs);
    while (true) {
      const std::size_t colon = rest.find(':');
      std::string_view part = rest.substr(0, colon);
      if (part.empty()) {
        dirs.insert(dirs.end(), defaults.begin(), defaults.end());
      } else {
        dirs.emplace_back(part);
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  dirs.insert(dirs.end(), defaults.begin(), defaults.end());
  return dirs;
}

}  // namespace

std::optional<int> TerminfoColoursFromEntry(std::string_view e) {
  if (e.size() < 12) return std::nullopt;
  const int magic = Short(e, 0);
  if (magic != kLegacyMagic && magic != kExtendedMagic) return std::nullopt;
  const int names = Short(e, 2);
  const int bools = Short(e, 4);
  const int numbers = Short(e, 6);
  if (names < 0 || bools < 0 || numbers < 0) return std::nullopt;
  std::size_t at = 12 + static_cast<std::size_t>(names) + static_cast<std::size_t>(bools);
  if (at % 2 != 0) ++at;
  if (numbers <= kColoursIndex) return 0;
  const std::size_t width = magic == kExtendedMagic ? 4 : 2;
  at += width * kColoursIndex;
  if (at + width > e.size()) return std::nullopt;
  const std::int32_t colours = width == 4 ? Long(e, at) : Short(e, at);
  return colours < 0 ? 0 : colours;
}

std::optional<int> TerminfoColours(const TerminalNames& names) {
  const std::string& term = names.term;
  if (term.empty() || term.find('/') != std::string::npos) return std::nullopt;
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(static_cast<unsigned char>(term[0])));
  for (const std::string& dir : SearchDirs(names)) {
    for (const std::string& sub : {std::string(1, term[0]), std::string(hex)}) {
      if (auto entry = ReadFile(dir + "/" + sub + "/" + term)) {
        if (auto colours = TerminfoColoursFromEntry(*entry)) return colours;
      }
    }
  }
  return std::nullopt;
}

bool TerminalIsMono(const TerminalNames& names) {
  const std::string& name = names.term;
  if (auto colours = TerminfoColours(names)) return *colours < 8;
  return name.empty() || name == "dumb";
}

}  // namespace tallyon
