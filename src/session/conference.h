// The host's conference records (CONFER.CFG) and the lookup that turns a conference
// number into the one record the door keeps in memory, with its message base path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/pstring.h"
#include "session/node_records.h"

namespace tallyon {

struct DoorCore;

inline constexpr std::size_t kConferenceRecordSize = 718;

// One record of CONFER.CFG, held as the bytes read and read in place by field name.
// All zero (an empty name) until a lookup has read one.
struct ConferenceRecord {
  std::array<std::uint8_t, kConferenceRecordSize> bytes{};

  static constexpr std::size_t kConferenceName = 0, kConferenceDir = 17, kHasMessageBase = 691;
  static constexpr std::size_t kNameRoom = 17;

  // At most 16 characters, whatever the length byte says.
  PString ConferenceName() const {
    return CutCopy(GetText(bytes.data(), bytes.size(), kConferenceName), kNameRoom - 1);
  }
  PString ConferenceDir() const { return GetText(bytes.data(), bytes.size(), kConferenceDir); }
  bool HasMessageBase() const { return GetByte(bytes.data(), kHasMessageBase) != 0; }
};

// The record number of conference `number` in CONFER.CFG: 0 and 1 both give the
// first record.
std::size_t ConferenceRecordIndex(std::uint8_t number);

// Reads the record of conference `number` into door.conference and sets
// door.session.MessageBaseDir. Numbers above 200 change nothing; a file that cannot be
// opened gives "NODIR" and keeps the record; a record that cannot be read whole is a
// run-time error (100). With `report`, a file that cannot be opened is also named on
// stderr (the screen's own lookup; the macros look up again and again).
void LookupConference(DoorCore& door, std::uint8_t number, bool report = false);

}  // namespace tallyon
