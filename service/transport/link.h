// The link a frame came by, the one way replies and packets go back on it, and the news
// that a link has closed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

struct bufferevent;

enum class LinkKind {
  kLocalTcp,     // a connection of the local server
  kRelay,        // the relay connection to the device server
  kUdt,          // a UDT channel of a P2P peer
  kRelayUpload,  // frames the relay upload task fetched from the device server
};

struct Link {
  uint64_t id = 0;  // unique for the life of the process; never reused
  LinkKind kind = LinkKind::kLocalTcp;
  bufferevent* connection = nullptr;  // the TCP or relay connection; null for the others
  int udt_socket = -1;                // -1 unless kind is kUdt
  bool lan = true;                    // false only for frames through the relay
  bool gui_peer = false;              // local TCP from 127.0.0.1 by our own user or root
  std::string requester_id;           // relay: the requesting phone's device id
};

// A fresh link id.
uint64_t NewLinkId();

// Bytes the relay puts before a local frame: the 70-byte server header and the requester's id.
inline constexpr size_t kRelayWrapSize = 134;

// The largest local frame a link can carry: a relayed frame must fit the relay's own 16-bit
// length together with its wrapping.
inline constexpr size_t MaxFrameOnLink(const Link& link) {
  return link.kind == LinkKind::kRelay ? 0xFFFF - kRelayWrapSize : 0xFFFF;
}

// Sends a reply or a packet on its link, in order: behind a long reply still being sent there
// (see HeldOutput), else at once. 0, or -1 when it could not be queued.
int SendToLink(const Link& link, std::span<const uint8_t> bytes);
// Puts bytes on the link at once, ahead of anything held back: written to a TCP connection
// directly; other kinds go through the sender their module installed. 0, or -1.
int WriteToLink(const Link& link, std::span<const uint8_t> bytes);

using LinkSender = std::function<int(const Link& link, std::span<const uint8_t> bytes)>;
// Installs (or with an empty sender removes) the sender of a link kind other than kLocalTcp.
void SetLinkSender(LinkKind kind, LinkSender sender);

// Output that waits behind a long reply, installed by the module that sends long replies. hold
// takes bytes for a link whose output is held and returns what queueing them gave, or nullopt
// when nothing is held there; reading_held tells whether the link's reader should take no
// further request for now, because too much output waits.
struct HeldOutput {
  std::function<std::optional<int>(const Link& link, std::span<const uint8_t> bytes)> hold;
  std::function<bool(const Link& link)> reading_held;
};
void SetHeldOutput(HeldOutput held);
// The readers of links ask this before each request; they go on once the output has drained.
bool LinkReadingHeld(const Link& link);

// Kinds whose output goes through a buffer event (local connections, the relay connection) let
// a long reply be refilled as the output drains. The setter, installed by the owner of the kind,
// makes hook run on the link's thread whenever the output has fallen to low_water bytes or
// below; an empty hook removes it.
using DrainHookSetter =
    std::function<void(const Link& link, size_t low_water, std::function<void()> hook)>;
void SetDrainHookSetter(LinkKind kind, DrainHookSetter setter);
// false when the link's kind has no setter: its output is not refilled, long replies go at once.
bool SetLinkDrainHook(const Link& link, size_t low_water, std::function<void()> hook);

// Work done on another thread that must then touch a link (write to it, refill it) runs on the
// link's own thread. The poster, installed by the owner of the kind, queues task there; a task
// whose link has closed by then, or whose owner has stopped, is dropped and never runs. false
// when task was not taken: the link has closed already, or its kind has no poster. Any thread.
using LinkPoster = std::function<bool(const Link& link, std::function<void()> task)>;
void SetLinkPoster(LinkKind kind, LinkPoster poster);
bool LinkKindTakesPosts(LinkKind kind);
bool PostToLink(const Link& link, std::function<void()> task);

// Told once when a link ends, before its connection is freed. Listeners must not block: they
// run on the thread of the link (a local connection's loop, a UDT peer's thread).
using LinkCloseListener = std::function<void(const Link& link)>;
int AddLinkCloseListener(LinkCloseListener listener);  // returns a token for removal
void RemoveLinkCloseListener(int token);
// Called by whoever owns a link when it ends.
void NotifyLinkClosed(const Link& link);
