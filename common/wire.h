// Big-endian field access for wire records. Every record is written and read field by field;
// no struct is ever copied to the wire.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
inline void PutU16LE(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32LE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t GetU16LE(const uint8_t* p) { return static_cast<uint16_t>(p[1] << 8 | p[0]); }
inline uint32_t GetU32LE(const uint8_t* p) {
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | uint32_t{p[0]};
}

// A fixed text field: the text, cut to width - 1 bytes when keep_terminator is set (else to
// width), NUL-padded to the full width.
void PutText(uint8_t* field, size_t width, std::string_view text, bool keep_terminator = true);

// Reads a fixed text field, which may lack its terminator.
std::string GetText(const uint8_t* field, size_t width);

// A record of N bytes from a body that may be shorter, for the readers that take the bytes
// that came and read the missing ones as zero; bytes beyond N are not used.
template <size_t N>
std::array<uint8_t, N> ZeroPadded(std::span<const uint8_t> body) {
  std::array<uint8_t, N> record{};
  std::copy_n(body.begin(), std::min(body.size(), N), record.begin());
  return record;
}
