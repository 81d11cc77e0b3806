/*
 * Turns blocks of bytes from a source into text lines, splits a request line into words and undoes
 * a URL's escapes. Bytes pass from the source through buffer_ to Peek, Next and recv_line, which
 * share pos_ and end_. Reading consumes, so the request line must be taken before DiscardHeaders
 * runs.
 */
#include "service/http/http_request.h"

#include <cctype>

namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int HttpLineReader::Peek() {
  if (pos_ == end_) {
    // The end is remembered: after a 0 or a failure the source is not called again.
    if (ended_) return -1;
    ssize_t n = source_(buffer_.data(), buffer_.size());
    if (n <= 0) {
      ended_ = true;
      return -1;
    }
    pos_ = 0;
    end_ = static_cast<size_t>(n);
  }
  // Unsigned, so byte 0xFF gives 255 and not -1, the end mark.
  return static_cast<unsigned char>(buffer_[pos_]);
}

int HttpLineReader::Next() {
  if (skip_lf_) {
    skip_lf_ = false;
    if (Peek() == '\n') ++pos_;
  }
  int c = Peek();
  if (c >= 0) ++pos_;
  return c;
}

std::string HttpLineReader::recv_line(size_t limit) {
  std::string line;
  // The newline counts towards limit; the rest of a longer line comes with the next call.
  while (line.size() < limit) {
    int c = Next();
    if (c < 0) break;
    if (c == '\r') {
      if (pos_ == end_)
        skip_lf_ = true;
      else if (buffer_[pos_] == '\n')
        ++pos_;
      c = '\n';
    }
    line += static_cast<char>(c);
    if (c == '\n') break;
  }
  return line;
}

void HttpLineReader::DiscardHeaders() {
  for (std::string line = recv_line(); !line.empty() && line != "\n"; line = recv_line()) {
  }
}

HttpRequestLine ParseRequestLine(std::string_view line) {
  HttpRequestLine out;
  size_t i = 0;
  while (i < line.size() && !IsSpace(line[i]) && out.method.size() < kHttpWordLimit)
    out.method += line[i++];
  while (i < line.size() && IsSpace(line[i])) ++i;
  while (i < line.size() && !IsSpace(line[i]) && out.url.size() < kHttpWordLimit)
    out.url += line[i++];
  return out;
}

// One pass, and output is not decoded again: "%2541" gives "%41", not "A".
std::optional<std::string> decode_url(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (size_t i = 0; i < url.size(); ++i) {
    char c = url[i];
    if (c == '\0') return std::nullopt;
    if (c == '+') {
      out += ' ';
      continue;
    }
    if (c == '%' && i + 1 < url.size() && url[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // low stays -1 when either digit is bad or fewer than two characters follow; "%2F" gives 2 *
    // 16 + 15 = 47, a slash.
    int high = c == '%' && i + 2 < url.size() ? HexValue(url[i + 1]) : -1;
    int low = high >= 0 ? HexValue(url[i + 2]) : -1;
    if (low < 0) {
      out += c;  // a "%" that starts no escape is a plain character of the name
      continue;
    }
    if (high == 0 && low == 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}
