// The UDT channels of phones that punched through: one per phone, each on a UDP socket of its
// own bound to the public port and connected to that phone, so that UDT's reader of a channel
// and the P2P loop's reader never take each other's datagrams.
#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <span>

struct UdtPeer {
  sockaddr_in address{};
  int udt_socket = -1;  // -1 until the socket is made
  bool closed = false;  // the socket has been closed (it is closed once)
};

class UdtPeers {
 public:
  explicit UdtPeers(uint16_t port);
  ~UdtPeers() { CloseAll(); }

  // Starts the rendezvous with peer on a thread of its own, which then serves the channel.
  // false when the peer is known already or the list is full.
  bool Add(const sockaddr_in& peer);
  size_t Count() const;
  // Closes every channel and waits until their threads have ended.
  void CloseAll();

 private:
  void Serve(UdtPeer* peer);
  void Remove(UdtPeer* peer);

  uint16_t port_;
  mutable std::mutex mutex_;
  std::condition_variable gone_;
  bool closing_ = false;
  std::list<UdtPeer> peers_;  // the peer-list; entries stay where they are while threads run
};

// One UDT message of a channel: a local frame, dispatched when its header's length lies
// between 8 and 2048, with the body that came up to that length. Link thread.
void ServeUdtMessage(int udt_socket, uint64_t link_id, std::span<const uint8_t> message);

// Installs the sender of UDT links (one message per reply or packet) and starts UDT once.
void InstallUdtLinks();
