/*
 * Finds one value by reading the whole file anew on each call, converting it to UTF-8 by its
 * byte-order mark and walking its lines until the first matching key in the section.
 */
#include "common/profile_file.h"

#include <strings.h>

#include <fstream>
#include <iterator>

#include "common/charset.h"
#include "common/str_util.h"

namespace {

std::optional<std::string> FileAsUtf8(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The mark is cut off before conversion; left in, it would stick to the first line and hide a
  // header there.
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE')
    return ConvertCharset("utf-16le", "utf-8", bytes.substr(2));
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF')
    return ConvertCharset("utf-16be", "utf-8", bytes.substr(2));
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
  return bytes;
}

// The sizes are compared first because views carry no terminator to stop strncasecmp.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<std::string> ReadProfileString(const std::string& path, std::string_view section,
                                             std::string_view key) {
  std::optional<std::string> text = FileAsUtf8(path);
  if (!text) return std::nullopt;
  // An empty section name stands for the lines before the first header.
  bool in_section = section.empty();
  for (std::string_view line : SplitString(*text, "\n")) {
    std::string entry = TrimString(line);
    if (entry.empty() || entry[0] == ';') continue;
    if (entry[0] == '[') {
      size_t close = entry.find(']');
      // For "[ Main ]" the bracket is at 7, so six characters are taken and trimmed to "Main". A
      // header without "]" ends the current section.
      in_section = close != std::string::npos &&
                   SameName(TrimString(std::string_view(entry).substr(1, close - 1)), section);
      continue;
    }
    if (!in_section) continue;
    // The first "=" divides, so "a = b=c" gives "b=c"; "a=" gives an empty value, not nullopt.
    size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    if (SameName(TrimString(std::string_view(entry).substr(0, equals)), key))
      return TrimString(std::string_view(entry).substr(equals + 1));
  }
  return std::nullopt;
}
