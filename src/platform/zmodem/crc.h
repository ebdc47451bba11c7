// The two checksums of ZMODEM frames: CRC-16 (polynomial 1021h, as XMODEM) and
// CRC-32 (the reflected polynomial EDB88320h), both table-driven.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tallyon::zmodem {

// CRC-16 from 0 over `count` bytes, continuing `crc`.
std::uint16_t Crc16(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc = 0);
inline std::uint16_t Crc16Byte(std::uint8_t b, std::uint16_t crc) { return Crc16(&b, 1, crc); }

// CRC-32 as ZMODEM sends it: started at FFFFFFFFh; the value sent is the complement
// of the running register (Crc32Final).
inline constexpr std::uint32_t kCrc32Start = 0xFFFFFFFFu;
std::uint32_t Crc32Update(const std::uint8_t* bytes, std::size_t count, std::uint32_t crc);
inline std::uint32_t Crc32Final(std::uint32_t crc) { return ~crc; }
// The whole CRC-32 of a block.
inline std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t count) {
  return Crc32Final(Crc32Update(bytes, count, kCrc32Start));
}

}  // namespace tallyon::zmodem
