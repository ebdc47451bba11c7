#include "session/node_records.h"

namespace tallyon {

std::uint8_t GetByte(const std::uint8_t* image, std::size_t offset) { return image[offset]; }

std::uint16_t GetWord(const std::uint8_t* image, std::size_t offset) {
  return static_cast<std::uint16_t>(image[offset] | (image[offset + 1] << 8));
}

std::int32_t GetLong(const std::uint8_t* image, std::size_t offset) {
  std::uint32_t v = static_cast<std::uint32_t>(image[offset]) |
                    (static_cast<std::uint32_t>(image[offset + 1]) << 8) |
                    (static_cast<std::uint32_t>(image[offset + 2]) << 16) |
                    (static_cast<std::uint32_t>(image[offset + 3]) << 24);
  return static_cast<std::int32_t>(v);
}

void PutByte(std::uint8_t* image, std::size_t offset, std::uint8_t value) { image[offset] = value; }

void PutWord(std::uint8_t* image, std::size_t offset, std::uint16_t value) {
  image[offset] = static_cast<std::uint8_t>(value & 0xFF);
  image[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLong(std::uint8_t* image, std::size_t offset, std::int32_t value) {
  auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) image[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

PString GetText(const std::uint8_t* image, std::size_t image_size, std::size_t offset) {
  if (offset >= image_size) return PString();
  std::size_t length = image[offset];
  if (offset + 1 + length > image_size) length = image_size - offset - 1;
  return PString(reinterpret_cast<const char*>(image + offset + 1), length);
}

void PutText(std::uint8_t* image, std::size_t image_size, std::size_t offset, std::size_t room,
             std::string_view text) {
  if (offset >= image_size || room == 0) return;
  std::size_t limit = room - 1;
  if (offset + 1 + limit > image_size) limit = image_size - offset - 1;
  std::size_t length = text.size() < limit ? text.size() : limit;
  image[offset] = static_cast<std::uint8_t>(length);
  for (std::size_t i = 0; i < length; ++i) image[offset + 1 + i] = static_cast<std::uint8_t>(text[i]);
}

PString NodeConfig::ComputerTypeName(std::size_t k) const {
  if (k >= kComputerTypeSlots) return PString();
  PString name = Text(kComputerTypeNames + kComputerTypeRoom * k);
  CutText(name, kComputerTypeRoom - 1);
  return name;
}

PString NodeConfig::HostColour(int n) const {
  if (n < 1 || n > 4) return PString();
  return ColourText(kHostColour1 + kColourRoom * static_cast<std::size_t>(n - 1));
}

}  // namespace tallyon
