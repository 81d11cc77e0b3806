// The link a frame came by, the one way replies and packets go back on it, and the news
// that a link has closed.
#pragma once

#include <cstdint>
#include <functional>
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

// Sends a reply or a packet on its link: written to a TCP connection directly; other kinds go
// through the sender their module installed. 0, or -1 when it could not be queued.
int SendToLink(const Link& link, std::span<const uint8_t> bytes);

using LinkSender = std::function<int(const Link& link, std::span<const uint8_t> bytes)>;
// Installs (or with an empty sender removes) the sender of a link kind other than kLocalTcp.
void SetLinkSender(LinkKind kind, LinkSender sender);

// Told once when a link ends, before its connection is freed. Listeners must not block: they
// run on the thread of the link (the local server's loop, a UDT peer's thread).
using LinkCloseListener = std::function<void(const Link& link)>;
int AddLinkCloseListener(LinkCloseListener listener);  // returns a token for removal
void RemoveLinkCloseListener(int token);
// Called by whoever owns a link when it ends.
void NotifyLinkClosed(const Link& link);
