// Reading an HTTP request: the request line and header lines, the method and URL taken from
// the request line, and the URL's escapes. Nothing here touches a socket or a file, so the
// fuzz target drives it with plain bytes.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

inline constexpr size_t kHttpLineLimit = 1023;
inline constexpr size_t kHttpWordLimit = 254;  // the method and the URL each

// Gives out the lines of a request. The request is read in blocks, not byte by byte: one
// request per connection, so what follows the request is never someone else's.
class HttpLineReader {
 public:
  // Fills buffer with up to size bytes: the count, 0 at the end of the connection, below 0 on
  // a failure or time-out (also read as the end).
  using Source = std::function<ssize_t(char* buffer, size_t size)>;

  explicit HttpLineReader(Source source) : source_(std::move(source)) {}

  // recv_line: one line of at most limit characters, ending in "\n" when it ended within them;
  // "\r\n" and a lone "\r" are read as "\n". Empty at the end of the connection.
  std::string recv_line(size_t limit = kHttpLineLimit);
  // Reads the header lines up to the empty line (or the end of the connection).
  void DiscardHeaders();

 private:
  int Next();  // the next byte, or -1 at the end
  int Peek();

  Source source_;
  std::array<char, 4096> buffer_{};
  size_t pos_ = 0;
  size_t end_ = 0;
  bool ended_ = false;
  // A CR ended the last block: an LF that starts the next one belongs to it. Looking ahead
  // would wait for bytes a client that ends its lines with CR never sends.
  bool skip_lf_ = false;
};

struct HttpRequestLine {
  std::string method;  // the first word, at most kHttpWordLimit characters
  std::string url;     // the second word, at most kHttpWordLimit characters
};

HttpRequestLine ParseRequestLine(std::string_view line);

// decode_url: "%%" gives "%", "%" and two hex digits give that byte, "+" gives a blank; any
// other "%" stays as it is. nullopt for a NUL, plain or escaped, which would cut the path short.
std::optional<std::string> decode_url(std::string_view url);
