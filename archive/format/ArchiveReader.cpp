/*
 * Decodes numbers byte by byte with shifts, so the result does not depend on the processor's byte
 * order.
 */
#include "archive/format/ArchiveReader.h"

namespace kvfs {

uint8_t ArchiveReader::Byte() {
  uint8_t value = 0;
  file_.Read(&value, 1);
  return value;
}

int32_t ArchiveReader::Int32LE() { return Int32LEOver(0); }

int32_t ArchiveReader::Int32LEOver(int32_t previous) {
  uint8_t bytes[4];
  uint32_t old = static_cast<uint32_t>(previous);
  // Laid out in file order: if two bytes are left, they replace the low two and the high two stay
  // from `previous`.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(old >> (8 * i));
  file_.Read(bytes, 4);
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t{bytes[i]} << (8 * i);
  return static_cast<int32_t>(value);
}

uint32_t ArchiveReader::UIntLE(int width) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  file_.Read(bytes, static_cast<size_t>(width));
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t{bytes[i]} << (8 * i);
  return value;
}

std::string ArchiveReader::Text(size_t length) {
  std::string text(length, '\0');
  // Cut to the bytes that were really read.
  text.resize(file_.Read(text.data(), length));
  return text;
}

}  // namespace kvfs
