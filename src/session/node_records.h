// The host's two node files, held as the bytes read and read in place by field name:
// the caller record (PCEDOOR.DA<n>) and the node configuration (EXPRESS.CF<n>).
// Little-endian on any host; bytes that no field names stay as read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/pstring.h"

namespace tallyon {

inline constexpr std::size_t kUserRecordSize = 1704;
inline constexpr std::size_t kNodeConfigSize = 15211;

// Little-endian field access on a byte image.
std::uint8_t GetByte(const std::uint8_t* image, std::size_t offset);
std::uint16_t GetWord(const std::uint8_t* image, std::size_t offset);
std::int32_t GetLong(const std::uint8_t* image, std::size_t offset);
void PutByte(std::uint8_t* image, std::size_t offset, std::uint8_t value);
void PutWord(std::uint8_t* image, std::size_t offset, std::uint16_t value);
void PutLong(std::uint8_t* image, std::size_t offset, std::int32_t value);
// A PString field: its length byte, then that many characters. The length byte is
// followed as stored; only the record's end cuts it.
PString GetText(const std::uint8_t* image, std::size_t image_size, std::size_t offset);
// Stores a PString field in `room` bytes (length byte included), cut to fit.
void PutText(std::uint8_t* image, std::size_t image_size, std::size_t offset, std::size_t room,
             std::string_view text);

struct UserRecord {
  std::array<std::uint8_t, kUserRecordSize> bytes{};

  // Field offsets.
  static constexpr std::size_t kUserName = 0, kLocation = 31, kPhoneNumber = 78, kLastTime = 94,
                               kLastDate = 103, kFirstDate = 112, kBirthDate = 121,
                               kMessagesPosted = 1139, kMessagesReceived = 1141,
                               kSecurityLevel = 1143, kLastConference = 1145, kTimesOn = 1147,
                               kFilesUploaded = 1149, kFilesDownloaded = 1151, kRatio = 1153,
                               kRatioType = 1155, kPageLength = 1157, kComputerType = 1159,
                               kTimePerDay = 1161, kDailyByteLimit = 1165, kBytesToday = 1169,
                               kBytesUploaded = 1173, kBytesDownloaded = 1177, kKillFlag = 1184,
                               kClearScreen = 1187, kVipFlag = 1193, kComment = 1205,
                               kUploadWeek = 1251, kDownloadWeek = 1255, kTopUploadCps = 1260,
                               kTopDownloadCps = 1262, kByteCredit = 1264, kFileCredit = 1268,
                               kUploadMonth = 1272, kDownloadMonth = 1276, kProtocol = 1280,
                               kChatFlag = 1285, kComPort = 1306, kBaudRate = 1307,
                               kLockedRate = 1311, kConference = 1315, kNodeNumber = 1316,
                               kMinutesLeft = 1317, kAnsiFlag = 1319, kUserNumber = 1320,
                               kLocalLogin = 1383, kPortDriver = 1384, kHackAttempts = 1388;

  PString UserName() const { return Text(kUserName); }
  PString Location() const { return Text(kLocation); }
  PString PhoneNumber() const { return Text(kPhoneNumber); }
  PString LastTime() const { return Text(kLastTime); }
  PString LastDate() const { return Text(kLastDate); }
  PString FirstDate() const { return Text(kFirstDate); }
  PString BirthDate() const { return Text(kBirthDate); }
  PString Comment() const { return Text(kComment); }

  std::uint16_t MessagesPosted() const { return Word(kMessagesPosted); }
  std::uint16_t MessagesReceived() const { return Word(kMessagesReceived); }
  std::uint16_t SecurityLevel() const { return Word(kSecurityLevel); }
  std::uint16_t LastConference() const { return Word(kLastConference); }
  std::uint16_t TimesOn() const { return Word(kTimesOn); }
  std::uint16_t FilesUploaded() const { return Word(kFilesUploaded); }
  std::uint16_t FilesDownloaded() const { return Word(kFilesDownloaded); }
  std::uint16_t Ratio() const { return Word(kRatio); }
  std::uint16_t RatioType() const { return Word(kRatioType); }
  std::uint16_t PageLength() const { return Word(kPageLength); }
  std::uint16_t ComputerType() const { return Word(kComputerType); }
  std::uint16_t TimePerDay() const { return Word(kTimePerDay); }
  std::int32_t DailyByteLimit() const { return Long(kDailyByteLimit); }
  std::int32_t BytesToday() const { return Long(kBytesToday); }
  std::int32_t BytesUploaded() const { return Long(kBytesUploaded); }
  std::int32_t BytesDownloaded() const { return Long(kBytesDownloaded); }
  std::uint8_t KillFlag() const { return Byte(kKillFlag); }
  std::uint8_t ClearScreen() const { return Byte(kClearScreen); }
  std::uint8_t VipFlag() const { return Byte(kVipFlag); }
  std::int32_t UploadWeek() const { return Long(kUploadWeek); }
  std::int32_t DownloadWeek() const { return Long(kDownloadWeek); }
  std::uint16_t TopUploadCps() const { return Word(kTopUploadCps); }
  std::uint16_t TopDownloadCps() const { return Word(kTopDownloadCps); }
  std::int32_t ByteCredit() const { return Long(kByteCredit); }
  std::int16_t FileCredit() const { return static_cast<std::int16_t>(Word(kFileCredit)); }
  std::int32_t UploadMonth() const { return Long(kUploadMonth); }
  std::int32_t DownloadMonth() const { return Long(kDownloadMonth); }
  std::uint8_t Protocol() const { return Byte(kProtocol); }
  std::uint8_t ChatFlag() const { return Byte(kChatFlag); }
  std::uint8_t ComPort() const { return Byte(kComPort); }
  std::int32_t BaudRate() const { return Long(kBaudRate); }
  std::int32_t LockedRate() const { return Long(kLockedRate); }
  std::uint8_t Conference() const { return Byte(kConference); }
  std::uint8_t NodeNumber() const { return Byte(kNodeNumber); }
  std::int16_t MinutesLeft() const { return static_cast<std::int16_t>(Word(kMinutesLeft)); }
  std::uint8_t AnsiFlag() const { return Byte(kAnsiFlag); }
  std::uint16_t UserNumber() const { return Word(kUserNumber); }
  std::uint8_t LocalLogin() const { return Byte(kLocalLogin); }
  std::uint8_t PortDriver() const { return Byte(kPortDriver); }
  std::uint8_t HackAttempts() const { return Byte(kHackAttempts); }

  // The fields the door writes.
  void SetSecurityLevel(std::uint16_t v) { PutWord(bytes.data(), kSecurityLevel, v); }
  void SetKillFlag(std::uint8_t v) { PutByte(bytes.data(), kKillFlag, v); }
  void SetVipFlag(std::uint8_t v) { PutByte(bytes.data(), kVipFlag, v); }
  void SetMinutesLeft(std::int16_t v) {
    PutWord(bytes.data(), kMinutesLeft, static_cast<std::uint16_t>(v));
  }

  std::uint8_t Byte(std::size_t o) const { return GetByte(bytes.data(), o); }
  std::uint16_t Word(std::size_t o) const { return GetWord(bytes.data(), o); }
  std::int32_t Long(std::size_t o) const { return GetLong(bytes.data(), o); }
  PString Text(std::size_t o) const { return GetText(bytes.data(), bytes.size(), o); }
};

struct NodeConfig {
  std::array<std::uint8_t, kNodeConfigSize> bytes{};

  static constexpr std::size_t kBoardName = 501, kSysopName = 532, kComputerTypeNames = 1232,
                               kDisplayFileDir = 1798, kHostColour1 = 1920, kHostColour2 = 1931,
                               kHostColour3 = 1942, kHostColour4 = 1953,
                               kSysopChatColour = 3662, kCallerChatColour = 3673,
                               kPortIrq = 5053, kPortBase = 5054, kBoardLocation = 5271;
  static constexpr std::size_t kColourRoom = 11;
  // The computer type names fill the room up to the display-file directory: 35 slots
  // of 16 bytes, each name at most 15 characters.
  static constexpr std::size_t kComputerTypeRoom = 16;
  static constexpr std::size_t kComputerTypeSlots =
      (kDisplayFileDir - kComputerTypeNames) / kComputerTypeRoom;

  PString BoardName() const { return Text(kBoardName); }
  PString SysopName() const { return Text(kSysopName); }
  // Entry k (from 0) of the computer type names, at most 15 characters; empty for an
  // entry past the table.
  PString ComputerTypeName(std::size_t k) const;
  PString DisplayFileDir() const { return Text(kDisplayFileDir); }
  // Host colour strings 1 to 4.
  PString HostColour(int n) const;
  PString SysopChatColour() const { return ColourText(kSysopChatColour); }
  PString CallerChatColour() const { return ColourText(kCallerChatColour); }
  std::uint8_t PortIrq() const { return GetByte(bytes.data(), kPortIrq); }
  std::uint16_t PortBase() const { return GetWord(bytes.data(), kPortBase); }
  PString BoardLocation() const { return Text(kBoardLocation); }

  // The start-up defaults of the six colour strings, used when the file was not read.
  // A colour string, cut to its 10 characters: a length byte that claims more would
  // send the bytes of the fields after it to the caller.
  PString ColourText(std::size_t offset) const {
    PString text = Text(offset);
    CutText(text, kColourRoom - 1);
    return text;
  }
  void SetColourText(std::size_t offset, std::string_view text) {
    PutText(bytes.data(), bytes.size(), offset, kColourRoom, text);
  }

  PString Text(std::size_t o) const { return GetText(bytes.data(), bytes.size(), o); }
};

}  // namespace tallyon
