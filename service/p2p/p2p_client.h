// The P2P task: one public UDP port, the heartbeat to the P2P server and the hole punches that
// let a phone outside the LAN open a UDT channel to the PC.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "service/p2p/p2p_datagram.h"

// What the datagram handlers act on: where they send, what they know of the P2P server, and who
// opens the channel to a phone that punched through (off the datagram loop).
//
// The source of a punch may be forged, so a phone is held "half open" from its punch or
// acknowledgement until its rendezvous has ended or been muted (a muted one sends nothing more):
// until then it is sent at most three times the bytes that came from it. Its rendezvous starts
// only once what it sent pays for the rendezvous's own handshakes too (UdtRendezvousBytes),
// which a phone's UDT sends right after its punch, so a source that never answers gets only the
// punch answers. At most p2p_half_open_per_address phones of one address are held at once; one
// whose rendezvous never started is forgotten after p2p_half_open.
class P2PEndpoint {
 public:
  using Sender = std::function<void(std::span<const uint8_t> bytes, const sockaddr_in& to)>;
  // Starts the rendezvous with peer; false when it was not started (it runs already, or there is
  // no room).
  using PeerStarter = std::function<bool(const sockaddr_in& peer)>;

  P2PEndpoint(Sender send, PeerStarter start_peer)
      : send_(std::move(send)), start_peer_(std::move(start_peer)) {}

  // The resolved P2P server; server punches from any other address are refused (the first
  // refusal is logged). nullopt until known.
  void SetServer(std::optional<sockaddr_in> server);
  std::optional<sockaddr_in> Server() const;

  // One datagram of the public port.
  void HandleDatagram(std::span<const uint8_t> received, const sockaddr_in& source);

  void P2PHolePunch(const HolePunchRecord& record, const sockaddr_in& source);
  void P2PHoleACK(uint16_t origin, const sockaddr_in& source);

  // The rendezvous with peer has ended, done or not, or has been muted: it is held half open
  // no longer.
  void RendezvousEnded(const sockaddr_in& peer);
  // Forgets the half-open phones whose rendezvous has not started p2p_half_open after they came.
  void ForgetSilentPeers();

 private:
  struct HalfOpen {
    sockaddr_in address{};
    uint64_t in = 0;   // bytes that came from it
    uint64_t out = 0;  // bytes sent to it, and what its rendezvous may send
    std::chrono::steady_clock::time_point since;
    bool started = false;  // its rendezvous runs
  };
  // The entry of source, null when it is not held. Under mutex_.
  HalfOpen* FindHalfOpen(const sockaddr_in& source);
  // Counts the bytes of a datagram from source; admit: a phone's punch or acknowledgement, which
  // may make an unknown source half open. False when source is not held.
  bool Heard(const sockaddr_in& source, size_t bytes, bool admit);
  // Takes bytes from source's allowance; false (nothing taken) when it does not cover them.
  bool Spend(const sockaddr_in& source, uint64_t bytes);
  void TryStartPeer(const sockaddr_in& source);

  Sender send_;
  PeerStarter start_peer_;
  mutable std::mutex mutex_;
  std::optional<sockaddr_in> server_;
  std::atomic<bool> server_drop_logged_{false};
  std::vector<HalfOpen> half_open_;
  std::optional<std::chrono::steady_clock::time_point> full_logged_;
};

// The UDP socket of the public port: any address, any port, address and port reuse (each
// peer's channel gets a socket of its own on the same port). An invalid fd on failure.
int InitP2PUdpSock();

// The heartbeat of one pass, with the account and the host name as they are now.
std::array<uint8_t, kP2PHeartbeatSize> CurrentP2PHeartbeat();

// Resolves and heartbeats the P2P server until the stop flag is set; tells resolved the
// server's address whenever it is resolved.
void SendP2PHearBeat(int udp_fd, const std::function<void(const sockaddr_in&)>& resolved);

class UdtChannelSink;

// What the UDT process adds to the datagram loop.
struct P2PLoopHooks {
  UdtChannelSink* sink = nullptr;  // where served channels' messages go; null: served here
  // The steady clock's count at the loop's last turn, for a watchdog.
  std::atomic<std::chrono::steady_clock::rep>* last_turn = nullptr;
};

// The datagram loop on udp_fd until the stop flag is set; beside runs beside it and tells the
// endpoint where the P2P server is. Closes every channel before it returns.
void RunP2PClient(int udp_fd, const std::function<void(P2PEndpoint&)>& beside,
                  P2PLoopHooks hooks = {}, std::optional<sockaddr_in> server = std::nullopt);

// The P2P task; returns when the stop flag is set. The public port, the heartbeat and the
// phones' frames stay here; the datagram loop and every UDT channel run in the UDT process
// (udt_process.h), restarted when it ends or stops answering.
void StartP2PClient();
