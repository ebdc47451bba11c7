// The statistics screen: the door's colour file TALLYON.INI, the host's call counter
// (BBS.DAT) and protocol names (PROTOCOL.CFG), the screen itself, its pause, and the
// banner of its two error paths.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/pstring.h"
#include "platform/regular_file.h"
#include "session/bbs_counters.h"
#include "session/node_records.h"

namespace tallyon {

struct Door;
struct DoorCore;

// The program body between the start and the end: the whole statistics screen.
void RunStatisticsScreen(Door& door);

// Colour number 16 puts no colour into the text.
inline constexpr std::uint8_t kNoColour = 16;

// The eight colours of the screen and the pause switch, from TALLYON.INI.
struct ColorScheme {
  // 0 title (0: no title block), 1 labels, 2 values, 3 the ": ", 4 table heading,
  // 5 table row, 6 the ratio's ":", 7 the dashed rule. Each 0 to 15, or kNoColour.
  std::array<std::uint8_t, 8> colour{};
  char pause = '\0';  // the switch character; '\0' when the line gave none

  bool PauseOn() const { return pause == 'Y'; }
  bool TitleShown() const { return colour[0] != 0; }
};

// The text that colour `number` puts into the output: ESC "[0;3nm" or ESC "[1;3nm";
// empty for kNoColour and anything above.
std::string_view SchemeSequences(std::uint8_t number);

// TALLYON.INI as read: its first lines, each cut to 255 characters. Only the first
// twelve lines matter; later ones are not read.
inline constexpr std::size_t kIniLinesRead = 12;
// Reads the lines of the regular file at `path`; false, with `problem` saying why
// when given, when it cannot be opened or read.
bool ReadIniLines(const std::string& path, std::vector<PString>& lines,
                  FileProblem* problem = nullptr);
// The colours and the pause switch that the lines give; with `ansi` off every colour
// is kNoColour. Missing lines read as empty.
ColorScheme ParseColorScheme(const std::vector<PString>& lines, bool ansi);

// The first record of PROTOCOL.CFG: 18 protocol names of at most 20 characters.
inline constexpr std::size_t kProtocolTableSize = 380;
struct ProtocolTable {
  std::array<std::uint8_t, kProtocolTableSize> bytes{};
  static constexpr std::size_t kSlots = 18, kSlotRoom = 21;
  // The name of protocol `number` (1 to 18); empty for any number outside the table.
  PString Name(unsigned number) const;
};

// Reads the first record of the host file `name` (in HostDir) into `record` under
// the current share mode. False, leaving the record as it was, when the file does not
// open within the attempts; a record that cannot be read whole is a run-time error.
bool ReadHostRecord(DoorCore& door, const char* name, std::span<std::uint8_t> record);

// The whole statistics screen as it goes to the output engine, for callers that
// have read the host files already.
struct ScreenData {
  ColorScheme scheme;
  BbsCounters counters;
  ProtocolTable protocols;
};
void ShowStatistics(DoorCore& door, const ScreenData& data);
// The pause at the foot of the caller's page: line ends, the prompt, one key.
void PauseForKey(Door& door, const ColorScheme& scheme);

// A framed banner with a small logo, on the local screen only.
void ShowBanner(DoorCore& door, std::string_view title, std::string_view subtitle);

// The title and the maker notice of the banner on both error paths.
inline constexpr std::string_view kBannerTitle = "TALLYON v1.5b";
inline constexpr std::string_view kBannerSubtitle = "          TALLYON developers";

}  // namespace tallyon
