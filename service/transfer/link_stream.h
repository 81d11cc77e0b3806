// Replies too long to queue at once (downloads, long listings) are produced in batches while
// their link can take them. On a local connection or the relay connection a batch is added
// whenever the output has drained below a low-water mark, so the loop stays free for other
// connections and memory stays small; on the other links the stream is sent at once.
//
// A link keeps its order meanwhile: replies sent on it while a stream runs there, and further
// streams, wait behind that stream. Requests are still taken meanwhile (a heartbeat counts when
// it comes), but the link's reader stops while another stream or too many replies wait, or while
// plain replies fill the output, so a peer that asks without reading cannot make the service
// hold more and more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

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

// Puts the order of links' output in place (SendToLink and the readers of links consult it).
// Done before the first request is read; StartLinkStream makes sure of it too.
void InstallLinkStreams();

// Sends stream on link after anything already waiting there; runs on the link's thread. What
// still waits when its link closes is dropped.
void StartLinkStream(const Link& link, std::unique_ptr<LinkStream> stream);

// What a reply made away from its link's thread came to: a stream, or one plain reply, or
// nothing at all (reply left empty).
struct MadeReply {
  std::unique_ptr<LinkStream> stream;
  std::vector<uint8_t> reply;
};
using ReplyMaker = std::function<MadeReply(std::stop_token stop)>;

// For replies slow to make (a long folder listing): takes the link's next place in its order at
// once and runs make on a worker, so the link's thread goes on serving meanwhile (other
// connections, and this link's further requests, whose replies wait behind this one). What make
// gives goes out on the link's thread, in that place. When the link closes first, stop is
// requested and nothing is sent. Links whose kind takes no tasks from other threads run make in
// place. Runs on the link's thread. runner, when given, runs make's task instead of the shared
// reply worker, for replies that must follow another thread's queue (the transfer log, read
// after the queued database writes; thumbnails on their own workers). It gives false when it
// did not take the task (make then runs in place); it must not wait for the link.
using ReplyRunner = std::function<bool(std::function<void()> task)>;
void StartMadeReply(const Link& link, ReplyMaker make, const ReplyRunner& runner = {});
// Made replies whose maker has not yet handed its result over (for tests).
size_t MakingReplies();

// Streams queued or running on any link, made replies included (for tests).
size_t RunningLinkStreams();
// Replies waiting behind streams, on all links (for tests).
struct HeldReplies {
  size_t count = 0;
  size_t bytes = 0;
};
HeldReplies HeldLinkReplies();
// Bytes of the replies waiting behind a stream on one link.
size_t HeldLinkBytes(uint64_t link_id);
