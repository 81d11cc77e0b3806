// The UDT channels of phones that punched through: one per phone, each on a UDP socket of its
// own bound to the public port and connected to that phone, so that UDT's reader of a channel
// and the P2P loop's reader never take each other's datagrams.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

struct UdtPeer {
  sockaddr_in address{};
  int udt_socket = -1;      // -1 until the socket is made
  bool closed = false;      // the socket has been closed (it is closed once)
  bool muted = false;       // its UDP socket sends no more
  bool served = false;      // its rendezvous is done and its channel served
  int mute_fd = -1;         // our own descriptor of the channel's UDP socket while it connects
  std::chrono::steady_clock::time_point mute_at;  // when it is muted, then when it was

  // Its rendezvous runs.
  bool Connecting() const { return mute_fd >= 0; }
};

// Where a served channel's messages go when they are not dispatched here: the UDT process
// hands them to the service. Called on the channel's own thread.
class UdtChannelSink {
 public:
  virtual ~UdtChannelSink() = default;
  // The rendezvous with peer is done; the channel's messages follow.
  virtual void Opened(int udt_socket, const sockaddr_in& peer) = 0;
  // One message of the channel; may wait while the other side holds too many.
  virtual void Message(int udt_socket, std::span<const uint8_t> message) = 0;
  // The channel has ended and its socket is closed.
  virtual void Closed(int udt_socket) = 0;
};

// A rendezvous that is not done in p2p_rendezvous is muted: its UDP socket sends nothing more
// and takes nothing more in, so no handshake can complete it, and a moment later it is closed
// (closing one just as a handshake completes it ends the process inside libudt; a blocking
// one would hold off the close for libudt's own 30 s time-out). A muted one gives up its place
// among the p2p_peer_limit channels and waits in a pool of its own until it is closed: a new
// rendezvous starts only while the pool would have room for it, so at most p2p_muted_limit
// run or are muted at once, and at most p2p_half_open_per_address of one address. At stop the
// running ones are muted and waited for. libudt is never called with mutex_ held.
class UdtPeers {
 public:
  // ended: told once of each peer whose rendezvous has been muted or has ended, done or not
  // (on the muter's or the peer's thread); not of those muted at stop.
  using Ended = std::function<void(const sockaddr_in& peer)>;
  // sink: where served channels' messages go; null dispatches them here.
  explicit UdtPeers(uint16_t port, Ended ended = {}, UdtChannelSink* sink = nullptr);
  ~UdtPeers() { CloseAll(); }

  // Starts the rendezvous with peer on a thread of its own, which then serves the channel.
  // false when the peer is known already, every channel is taken or the muted pool is full
  // (the last two are logged once per p2p_half_open).
  bool Add(const sockaddr_in& peer);
  size_t Count() const;
  // Closes every channel and waits until their threads have ended.
  void CloseAll();

 private:
  void Serve(UdtPeer* peer);
  void Remove(UdtPeer* peer);
  void MuteLateRendezvous();
  static void Mute(UdtPeer& peer, const char* why);

  uint16_t port_;
  Ended ended_;
  UdtChannelSink* sink_;
  mutable std::mutex mutex_;
  std::condition_variable gone_;
  std::condition_variable watch_;  // a rendezvous started, or the muter must stop
  bool closing_ = false;
  bool stop_muter_ = false;
  std::list<UdtPeer> peers_;  // the peer-list; entries stay where they are while threads run
  std::optional<std::chrono::steady_clock::time_point> refusal_logged_;
  size_t refused_ = 0;  // rendezvous refused since the last note in the log
  std::thread muter_;
};

// A peer as "address:port", for the log.
std::string PeerText(const sockaddr_in& peer);

// The most a rendezvous sends before it is muted: UDT repeats its 64-byte handshake every
// 250 ms.
uint64_t UdtRendezvousBytes();

// One UDT message of a channel: a local frame, dispatched when its header's length lies
// between 8 and 2048, with the body that came up to that length. Link thread.
void ServeUdtMessage(int udt_socket, uint64_t link_id, std::span<const uint8_t> message);

// Installs the sender of UDT links (one message per reply or packet) and starts UDT once.
void InstallUdtLinks();
