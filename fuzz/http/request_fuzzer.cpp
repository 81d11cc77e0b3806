// libFuzzer target of the HTTP request reader and URL decoder: any bytes a client sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/http/http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets how the bytes arrive: in blocks of 1 to 256.
  const size_t step = static_cast<size_t>(data[0]) + 1;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t at = 0;
  HttpLineReader reader([&](char* buffer, size_t room) -> ssize_t {
    size_t n = std::min({step, room, text.size() - at});
    text.copy(buffer, n, at);
    at += n;
    return static_cast<ssize_t>(n);
  });

  std::string line = reader.recv_line();
  if (line.size() > kHttpLineLimit) std::abort();
  if (line.find('\r') != std::string::npos) std::abort();
  HttpRequestLine request = ParseRequestLine(line);
  if (request.method.size() > kHttpWordLimit || request.url.size() > kHttpWordLimit) std::abort();
  if (auto decoded = decode_url(request.url)) {
    if (decoded->size() > request.url.size()) std::abort();
    if (decoded->find('\0') != std::string::npos) std::abort();
  }
  reader.DiscardHeaders();
  for (std::string rest = reader.recv_line(); !rest.empty(); rest = reader.recv_line())
    if (rest.size() > kHttpLineLimit) std::abort();
  return 0;
}
