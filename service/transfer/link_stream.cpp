#include "service/transfer/link_stream.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "common/wire.h"
#include "service/log/clog.h"
#include "service/transfer/output_blocks.h"
#include "service/pool/serial_worker.h"
#include "service/transfer/transfer_times.h"

namespace {

// Into a pooled block that the connection's output then sends by reference: no copy per
// packet, and no fresh memory per refill. Space larger than a block comes from the output itself.
class BufferOutput : public StreamOutput {
 public:
  explicit BufferOutput(evbuffer* out) : out_(out) {}
  ~BufferOutput() override { ReturnOutputBlock(block_); }
  uint8_t* Reserve(size_t size) override {
    ReturnOutputBlock(block_);
    block_ = nullptr;
    if (size <= kOutputBlockSize) return block_ = TakeOutputBlock();
    if (evbuffer_reserve_space(out_, static_cast<ev_ssize_t>(size), &vec_, 1) < 1) return nullptr;
    return static_cast<uint8_t*>(vec_.iov_base);
  }
  bool Commit(size_t used) override {
    if (!block_) {
      vec_.iov_len = used;
      return evbuffer_commit_space(out_, &vec_, 1) == 0;
    }
    uint8_t* block = std::exchange(block_, nullptr);
    if (used == 0) {
      ReturnOutputBlock(block);
      return true;
    }
    if (evbuffer_add_reference(out_, block, used, GiveBack, nullptr) == 0) return true;
    ReturnOutputBlock(block);
    return false;
  }

 private:
  static void GiveBack(const void* data, size_t, void*) {
    ReturnOutputBlock(static_cast<uint8_t*>(const_cast<void*>(data)));
  }

  evbuffer* out_;
  uint8_t* block_ = nullptr;
  evbuffer_iovec vec_{};
};

// One write per packet, for links that carry messages (relay, UDT).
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
      if (WriteToLink(link_, std::span<const uint8_t>(space_.data() + at, length)) != 0)
        return false;
      at += length;
    }
    return true;
  }

 private:
  const Link& link_;
  std::vector<uint8_t> space_;
};

// A long reply, or a reply that waits behind one.
struct Pending {
  Link link;  // the request's (through the relay it names the phone)
  std::unique_ptr<LinkStream> stream;
  std::vector<uint8_t> reply;  // when there is no stream
  // A made reply (StartMadeReply): its number, whether its maker is still at work, and how to
  // stop that maker when the link closes.
  uint64_t made = 0;
  bool making = false;
  std::stop_source stop{std::nostopstate};
};

// The output of one link while anything waits there; the front entry is being sent.
struct LinkOutput {
  Link link;
  std::deque<Pending> queue;
  size_t waiting_streams = 0;  // behind the front
  size_t held_replies = 0;
  size_t held_bytes = 0;
};

std::mutex g_StreamMutex;
std::map<uint64_t, LinkOutput> g_Outputs;  // by link id; links with a drain hook only
std::atomic<uint64_t> g_NextMade{1};
std::atomic<size_t> g_Making{0};

SerialWorker& ReplyWorker() {
  static SerialWorker worker("vd-reply-maker");
  return worker;
}

size_t QueuedBytes(const Link& link) {
  return link.connection ? evbuffer_get_length(bufferevent_get_output(link.connection)) : 0;
}

void DropStreamsOf(const Link& link) {
  LinkOutput dropped;
  {
    std::lock_guard lock(g_StreamMutex);
    auto it = g_Outputs.find(link.id);
    if (it == g_Outputs.end()) return;
    dropped = std::move(it->second);
    g_Outputs.erase(it);
  }
  // Makers still at work for the link end early; what they give is dropped.
  for (Pending& pending : dropped.queue) pending.stop.request_stop();
  // The streams end here, outside the lock (a download takes its counter back).
}

std::optional<int> HoldReply(const Link& link, std::span<const uint8_t> bytes) {
  std::lock_guard lock(g_StreamMutex);
  auto it = g_Outputs.find(link.id);
  if (it == g_Outputs.end()) return std::nullopt;
  LinkOutput& output = it->second;
  try {
    output.queue.push_back({link, nullptr, {bytes.begin(), bytes.end()}});
  } catch (const std::bad_alloc&) {
    return -1;
  }
  ++output.held_replies;
  output.held_bytes += bytes.size();
  return 0;
}

// The link's reader waits while a second long reply or many replies wait behind a running one,
// or while no stream runs and plain replies fill the output, so a peer that asks without reading
// the answers cannot make them pile up. A stream alone keeps its output full by itself and stops
// nothing: requests such as the heartbeat are still taken meanwhile.
bool ReadingHeld(const Link& link) {
  const size_t high_water = g_TransferTimes.stream_high_water;
  {
    std::lock_guard lock(g_StreamMutex);
    auto it = g_Outputs.find(link.id);
    if (it != g_Outputs.end()) {
      const LinkOutput& output = it->second;
      return output.waiting_streams > 0 || output.held_replies >= g_TransferTimes.held_replies ||
             output.held_bytes >= high_water;
    }
  }
  return QueuedBytes(link) >= high_water;
}


// Fills the link's output up to the high-water mark from what waits there, in order; removes
// the refill hook once all is sent. Link thread.
void Pump(uint64_t link_id) {
  for (;;) {
    Pending* front;
    Link link;
    {
      std::lock_guard lock(g_StreamMutex);
      auto it = g_Outputs.find(link_id);
      if (it == g_Outputs.end()) return;
      link = it->second.link;
      if (it->second.queue.empty()) {
        g_Outputs.erase(it);
        front = nullptr;
      } else {
        front = &it->second.queue.front();
        // A made reply keeps its place until it is handed over; that pumps again.
        if (front->making) return;
      }
    }
    if (!front) {
      SetLinkDrainHook(link, 0, {});
      return;
    }
    // Only this thread removes entries of a live link, so front stays valid here.
    const size_t queued = QueuedBytes(link);
    if (queued >= g_TransferTimes.stream_high_water) return;
    bool more = false;
    if (!front->stream) {
      if (WriteToLink(front->link, front->reply) != 0)
        VLOG_ERROR(kTagCommLib, "Write return message error.");
    } else if (link.kind == LinkKind::kLocalTcp) {
      BufferOutput output(bufferevent_get_output(link.connection));
      more = front->stream->Fill(output, g_TransferTimes.stream_high_water - queued);
    } else {
      MessageOutput output(front->link);
      more = front->stream->Fill(output, g_TransferTimes.stream_high_water - queued);
    }
    if (more) continue;
    Pending done;
    {
      std::lock_guard lock(g_StreamMutex);
      auto it = g_Outputs.find(link_id);
      if (it == g_Outputs.end()) return;
      LinkOutput& output = it->second;
      done = std::move(output.queue.front());
      output.queue.pop_front();
      if (!done.stream && !done.made) {
        --output.held_replies;
        output.held_bytes -= done.reply.size();
      }
      if (!output.queue.empty() && (output.queue.front().stream || output.queue.front().made))
        --output.waiting_streams;
    }
  }
}

// A made reply's result into its place, then on with the link's output. Link thread.
void HandOver(uint64_t link_id, uint64_t number, MadeReply& made) {
  {
    std::lock_guard lock(g_StreamMutex);
    auto it = g_Outputs.find(link_id);
    if (it == g_Outputs.end()) return;
    for (Pending& pending : it->second.queue) {
      if (pending.made != number) continue;
      pending.stream = std::move(made.stream);
      pending.reply = std::move(made.reply);
      pending.making = false;
      break;
    }
  }
  Pump(link_id);
}

}  // namespace

void InstallLinkStreams() {
  static std::once_flag once;
  std::call_once(once, [] {
    AddLinkCloseListener(DropStreamsOf);
    SetHeldOutput({HoldReply, ReadingHeld});
  });
}

bool StreamOutput::Write(std::span<const uint8_t> bytes) {
  uint8_t* space = Reserve(bytes.size());
  if (!space) return false;
  std::memcpy(space, bytes.data(), bytes.size());
  return Commit(bytes.size());
}

void StartLinkStream(const Link& link, std::unique_ptr<LinkStream> stream) {
  if (link.kind == LinkKind::kLocalTcp && !link.connection) return;
  InstallLinkStreams();
  {
    std::lock_guard lock(g_StreamMutex);
    auto it = g_Outputs.find(link.id);
    if (it != g_Outputs.end()) {
      it->second.queue.push_back({link, std::move(stream), {}});
      ++it->second.waiting_streams;
      return;
    }
  }
  const uint64_t id = link.id;
  if (!SetLinkDrainHook(link, g_TransferTimes.stream_low_water, [id] { Pump(id); })) {
    // Links that carry messages without an output to watch take the stream at once.
    MessageOutput output(link);
    while (stream->Fill(output, 64 * 1024)) {
    }
    return;
  }
  {
    std::lock_guard lock(g_StreamMutex);
    LinkOutput& output = g_Outputs[id];
    output.link = link;
    output.queue.push_back({link, std::move(stream), {}});
  }
  Pump(id);
}

void StartMadeReply(const Link& link, ReplyMaker make, const ReplyRunner& runner) {
  if (link.kind != LinkKind::kLocalTcp || !link.connection || !LinkKindTakesPosts(link.kind)) {
    MadeReply made = make(std::stop_token());
    if (made.stream)
      StartLinkStream(link, std::move(made.stream));
    else if (!made.reply.empty() && SendToLink(link, made.reply) != 0)
      VLOG_ERROR(kTagCommLib, "Write return message error.");
    return;
  }
  InstallLinkStreams();
  const uint64_t number = g_NextMade++;
  std::stop_source stop;
  bool first;
  {
    std::lock_guard lock(g_StreamMutex);
    auto [it, fresh] = g_Outputs.try_emplace(link.id);
    LinkOutput& output = it->second;
    if (fresh)
      output.link = link;
    else
      ++output.waiting_streams;
    output.queue.push_back({link, nullptr, {}, number, true, stop});
    first = fresh;
  }
  const uint64_t id = link.id;
  if (first) SetLinkDrainHook(link, g_TransferTimes.stream_low_water, [id] { Pump(id); });
  ++g_Making;
  auto task = [link, number, make = std::move(make), token = stop.get_token()] {
    auto made = std::make_shared<MadeReply>();
    try {
      *made = make(token);
    } catch (...) {
      // The place is handed over all the same, empty, so the link's output goes on.
      *made = {};
      VLOG_ERROR(kTagCommLib, "Do request exception.");
    }
    PostToLink(link, [id = link.id, number, made] { HandOver(id, number, *made); });
    --g_Making;
  };
  if (!(runner ? runner(task) : ReplyWorker().Post(task))) task();
}

size_t MakingReplies() { return g_Making; }

size_t RunningLinkStreams() {
  std::lock_guard lock(g_StreamMutex);
  size_t count = 0;
  for (const auto& [id, output] : g_Outputs)
    for (const Pending& pending : output.queue) count += pending.stream || pending.made ? 1 : 0;
  return count;
}

HeldReplies HeldLinkReplies() {
  std::lock_guard lock(g_StreamMutex);
  HeldReplies held;
  for (const auto& [id, output] : g_Outputs) {
    held.count += output.held_replies;
    held.bytes += output.held_bytes;
  }
  return held;
}

size_t HeldLinkBytes(uint64_t link_id) {
  std::lock_guard lock(g_StreamMutex);
  auto it = g_Outputs.find(link_id);
  return it == g_Outputs.end() ? 0 : it->second.held_bytes;
}
