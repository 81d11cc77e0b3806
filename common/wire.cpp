/*
 * Fills and reads fixed-width text fields, where NUL padding marks the end of a shorter text.
 */
#include "common/wire.h"

#include <algorithm>
#include <cstring>

void PutText(uint8_t* field, size_t width, std::string_view text, bool keep_terminator) {
  std::memset(field, 0, width);
  // A width of 4 holds 3 bytes of text.
  size_t room = keep_terminator && width > 0 ? width - 1 : width;
  std::memcpy(field, text.data(), std::min(room, text.size()));
}

std::string GetText(const uint8_t* field, size_t width) {
  return std::string(reinterpret_cast<const char*>(field),
                     strnlen(reinterpret_cast<const char*>(field), width));
}
