#include "service/log/log_format.h"

#include <sys/types.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <type_traits>

#include "common/str_util.h"

namespace {

enum class Size { kDefault, kChar, kShort, kLong, kLongLong, kMax, kSize, kDiff, kLongDouble };

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// One conversion alone, with the values of its "*" width and precision.
template <typename T>
std::string FormatOne(const std::string& spec, const int* stars, int star_count, T value) {
  auto print = [&](char* buffer, size_t size) {
    switch (star_count) {
      case 0: return std::snprintf(buffer, size, spec.c_str(), value);
      case 1: return std::snprintf(buffer, size, spec.c_str(), stars[0], value);
      default: return std::snprintf(buffer, size, spec.c_str(), stars[0], stars[1], value);
    }
  };
  int n = print(nullptr, 0);
  if (n <= 0) return {};
  std::string text(static_cast<size_t>(n) + 1, '\0');
  print(text.data(), text.size());
  text.resize(static_cast<size_t>(n));
  return text;
}
#pragma GCC diagnostic pop

// An integer argument in its own type, signed or not, formatted by one.
template <typename Signed, typename Format>
std::string Integer(bool is_signed, const Format& one, va_list* ap) {
  return is_signed ? one(va_arg(*ap, Signed)) : one(va_arg(*ap, std::make_unsigned_t<Signed>));
}

// A conversion with a positional argument ("%1$s") cannot be taken one by one.
bool HasPositional(const char* format) {
  for (const char* p = std::strchr(format, '%'); p; p = std::strchr(p + 1, '%')) {
    const char* q = p + 1;
    while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
    if (q != p + 1 && *q == '$') return true;
  }
  return false;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x20 && byte != 0x7F) {
      out += ch;
      continue;
    }
    switch (ch) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02x", byte);
        out += escape;
      }
    }
  }
  return out;
}

std::string FormatLogMessageV(const char* format, va_list args) {
  if (HasPositional(format)) {
    va_list copy;
    va_copy(copy, args);
    std::string text = EscapeControls(FormatStringV(format, copy));
    va_end(copy);
    return text;
  }
  va_list ap;
  va_copy(ap, args);
  std::string out;
  const char* p = format;
  while (*p) {
    if (*p != '%') {
      const char* next = std::strchr(p, '%');
      const size_t n = next ? static_cast<size_t>(next - p) : std::strlen(p);
      out.append(p, n);
      p += n;
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      out += '%';
      ++p;
      continue;
    }
    int stars[2] = {0, 0};
    int star_count = 0;
    while (*p && std::strchr("-+ #0'I", *p)) ++p;
    if (*p == '*') {
      stars[star_count++] = va_arg(ap, int);
      ++p;
    }
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        stars[star_count++] = va_arg(ap, int);
        ++p;
      }
      while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    }
    Size size = Size::kDefault;
    switch (*p) {
      case 'h':
        size = p[1] == 'h' ? Size::kChar : Size::kShort;
        p += size == Size::kChar ? 2 : 1;
        break;
      case 'l':
        size = p[1] == 'l' ? Size::kLongLong : Size::kLong;
        p += size == Size::kLongLong ? 2 : 1;
        break;
      case 'q': size = Size::kLongLong; ++p; break;
      case 'j': size = Size::kMax; ++p; break;
      case 'z': case 'Z': size = Size::kSize; ++p; break;
      case 't': size = Size::kDiff; ++p; break;
      case 'L': size = Size::kLongDouble; ++p; break;
      default: break;
    }
    const char conversion = *p;
    if (!conversion) {
      out.append(start);
      break;
    }
    ++p;
    const std::string spec(start, p);
    auto one = [&](auto value) { return FormatOne(spec, stars, star_count, value); };
    switch (conversion) {
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x':
      case 'X': {
        const bool is_signed = conversion == 'd' || conversion == 'i';
        switch (size) {
          case Size::kLong: out += Integer<long>(is_signed, one, &ap); break;
          case Size::kLongLong: out += Integer<long long>(is_signed, one, &ap); break;
          case Size::kMax: out += Integer<intmax_t>(is_signed, one, &ap); break;
          case Size::kSize: out += Integer<ssize_t>(is_signed, one, &ap); break;
          case Size::kDiff: out += Integer<ptrdiff_t>(is_signed, one, &ap); break;
          default: out += Integer<int>(is_signed, one, &ap); break;  // hh and h come as int
        }
        break;
      }
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        out += size == Size::kLongDouble ? one(va_arg(ap, long double)) : one(va_arg(ap, double));
        break;
      // Texts and characters: where a text from outside shows up.
      case 'C': out += EscapeControls(one(va_arg(ap, wint_t))); break;
      case 'S': out += EscapeControls(one(va_arg(ap, const wchar_t*))); break;
      case 'c':
        out += EscapeControls(size == Size::kLong ? one(va_arg(ap, wint_t)) : one(va_arg(ap, int)));
        break;
      case 's':
        out += EscapeControls(size == Size::kLong ? one(va_arg(ap, const wchar_t*))
                                                  : one(va_arg(ap, const char*)));
        break;
      case 'p': out += one(va_arg(ap, void*)); break;
      case 'n': (void)va_arg(ap, void*); break;
      case 'm': out += EscapeControls(one(0)); break;
      default: out += spec; break;
    }
  }
  va_end(ap);
  return out;
}
