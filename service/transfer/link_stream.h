// Replies too long to queue at once (downloads, long listings) are produced in batches while
// their link can take them. On a local connection a batch is added whenever its output has
// drained below a low-water mark, so the loop stays free for other connections and memory stays
// small; on links that send one message per packet the stream is sent at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "service/transport/link.h"

// Where a stream puts its packets.
class StreamOutput {
 public:
  virtual ~StreamOutput() = default;
  // Contiguous space for size bytes at the end of the output; nullptr when none can be had.
  virtual uint8_t* Reserve(size_t size) = 0;
  // Hands over the first used bytes of the space last reserved, whole packets only (each starts
  // with its u16 length). false when the link could not take them.
  virtual bool Commit(size_t used) = 0;
  // Reserve, copy and Commit.
  bool Write(std::span<const uint8_t> bytes);
};

class LinkStream {
 public:
  virtual ~LinkStream() = default;
  // Puts about budget bytes of whole packets on out. Returns false once the stream has ended,
  // whether it finished or failed; it is dropped then.
  virtual bool Fill(StreamOutput& out, size_t budget) = 0;
};

// Sends stream on link after any stream already running there; runs on the link's thread. A
// stream still running when its link closes is dropped.
void StartLinkStream(const Link& link, std::unique_ptr<LinkStream> stream);

// Streams queued or running on local connections (for tests).
size_t RunningLinkStreams();
