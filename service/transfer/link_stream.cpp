#include "service/transfer/link_stream.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "common/wire.h"
#include "service/transfer/transfer_times.h"
#include "service/transport/local_server.h"

namespace {

// Straight into the connection's output buffer: no copy per packet.
class BufferOutput : public StreamOutput {
 public:
  explicit BufferOutput(evbuffer* out) : out_(out) {}
  uint8_t* Reserve(size_t size) override {
    if (evbuffer_reserve_space(out_, static_cast<ev_ssize_t>(size), &vec_, 1) < 1) return nullptr;
    return static_cast<uint8_t*>(vec_.iov_base);
  }
  bool Commit(size_t used) override {
    vec_.iov_len = used;
    return evbuffer_commit_space(out_, &vec_, 1) == 0;
  }

 private:
  evbuffer* out_;
  evbuffer_iovec vec_{};
};

// One SendToLink per packet, for links that carry messages (UDT, relay).
class MessageOutput : public StreamOutput {
 public:
  explicit MessageOutput(const Link& link) : link_(link) {}
  uint8_t* Reserve(size_t size) override {
    try {
      space_.resize(size);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    return space_.data();
  }
  bool Commit(size_t used) override {
    for (size_t at = 0; at + 2 <= used;) {
      size_t length = GetU16(space_.data() + at);
      if (length == 0 || at + length > used) return false;
      if (SendToLink(link_, std::span<const uint8_t>(space_.data() + at, length)) != 0) return false;
      at += length;
    }
    return true;
  }

 private:
  const Link& link_;
  std::vector<uint8_t> space_;
};

struct LinkStreams {
  bufferevent* connection = nullptr;
  std::deque<std::unique_ptr<LinkStream>> queue;
};

std::mutex g_StreamMutex;
std::map<uint64_t, LinkStreams> g_Streams;  // by link id; local connections only

void DropStreamsOf(const Link& link) {
  LinkStreams dropped;
  {
    std::lock_guard lock(g_StreamMutex);
    auto it = g_Streams.find(link.id);
    if (it == g_Streams.end()) return;
    dropped = std::move(it->second);
    g_Streams.erase(it);
  }
  // The streams end here, outside the lock (a download takes its counter back).
}

void WatchLinkClosing() {
  static std::once_flag once;
  std::call_once(once, [] { AddLinkCloseListener(DropStreamsOf); });
}

// Fills the connection's output up to the high-water mark from the streams in order; removes
// the refill hook once they are all done. Loop thread.
void Pump(uint64_t link_id) {
  for (;;) {
    bufferevent* connection;
    LinkStream* stream;
    {
      std::lock_guard lock(g_StreamMutex);
      auto it = g_Streams.find(link_id);
      if (it == g_Streams.end()) return;
      connection = it->second.connection;
      if (it->second.queue.empty()) {
        SetOutputDrainHook(connection, 0, {});
        g_Streams.erase(it);
        return;
      }
      stream = it->second.queue.front().get();
    }
    evbuffer* out = bufferevent_get_output(connection);
    size_t queued = evbuffer_get_length(out);
    if (queued >= g_TransferTimes.stream_high_water) return;
    BufferOutput output(out);
    // Only this thread removes streams of a live connection, so stream stays valid here.
    if (stream->Fill(output, g_TransferTimes.stream_high_water - queued)) continue;
    std::unique_ptr<LinkStream> done;
    {
      std::lock_guard lock(g_StreamMutex);
      auto it = g_Streams.find(link_id);
      if (it == g_Streams.end()) return;
      done = std::move(it->second.queue.front());
      it->second.queue.pop_front();
    }
  }
}

}  // namespace

bool StreamOutput::Write(std::span<const uint8_t> bytes) {
  uint8_t* space = Reserve(bytes.size());
  if (!space) return false;
  std::memcpy(space, bytes.data(), bytes.size());
  return Commit(bytes.size());
}

void StartLinkStream(const Link& link, std::unique_ptr<LinkStream> stream) {
  if (link.kind != LinkKind::kLocalTcp) {
    MessageOutput output(link);
    while (stream->Fill(output, 64 * 1024)) {
    }
    return;
  }
  if (!link.connection) return;
  WatchLinkClosing();
  bool first;
  {
    std::lock_guard lock(g_StreamMutex);
    LinkStreams& streams = g_Streams[link.id];
    first = streams.queue.empty();
    streams.connection = link.connection;
    streams.queue.push_back(std::move(stream));
  }
  if (!first) return;
  const uint64_t id = link.id;
  SetOutputDrainHook(link.connection, g_TransferTimes.stream_low_water, [id] { Pump(id); });
  Pump(id);
}

size_t RunningLinkStreams() {
  std::lock_guard lock(g_StreamMutex);
  size_t count = 0;
  for (const auto& [id, streams] : g_Streams) count += streams.queue.size();
  return count;
}
