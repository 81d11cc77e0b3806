// The reader of the relay connection's byte stream, on any bytes a server sends, in pieces of
// any size.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>

#include "service/relay/relay_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets how the bytes arrive: in pieces of 1 to 256.
  const size_t step = static_cast<size_t>(data[0]) + 1;
  std::span<const uint8_t> stream(data + 1, size - 1);
  RelayReader reader;
  auto check = [&](RelayedRequest& request) {
    // A handler sees exactly the inner frame's body, never bytes that did not arrive.
    const size_t expected = request.header.length > kMsgHeaderSize ? request.header.length - kMsgHeaderSize : 0;
    if (request.body.size() != expected || request.body.size() > stream.size()) std::abort();
  };
  for (size_t at = 0; at < stream.size(); at += step)
    reader.Feed(stream.subspan(at, std::min(step, stream.size() - at)), check);
  return 0;
}
