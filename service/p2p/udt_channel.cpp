#include "service/p2p/udt_channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <sys/socket.h>
#include <udt/udt.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "common/frame.h"
#include "common/socket_timeouts.h"
#include "common/unique_fd.h"
#include "service/log/clog.h"
#include "service/state/globals.h"
#include "service/state/service_times.h"
#include "service/transport/dispatcher.h"
#include "service/transport/link.h"

namespace {

inline constexpr size_t kUdtMessageLimit = 2048;
inline constexpr uint64_t kUdtHandshakeBytes = 64;
inline constexpr std::chrono::milliseconds kUdtHandshakeRepeat{250};
// A muted rendezvous is closed this long after it was muted, once what reached its socket
// before has been read.
inline constexpr std::chrono::milliseconds kQuarantine{500};
inline constexpr std::chrono::milliseconds kConnectPoll{20};
inline constexpr std::chrono::milliseconds kCollectWait{5000};

// A UDP socket of the public port that only the peer's datagrams reach.
UniqueFd PeerUdpSocket(uint16_t port, const sockaddr_in& peer) {
  UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  int on = 1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(port);
  // libudt closes a channel's descriptor before it stops the worker that reads it: a socket
  // made in between may get that number, and the worker's next read is then on ours. A short
  // receive time-out on every socket we make lets that read return, so the worker can be
  // joined; without it libudt's collector waits on it for good, holding libudt's own lock.
  if (SetSocketTimeout(fd.Get(), SO_RCVTIMEO, std::chrono::milliseconds(100)) != 0 ||
      setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
      bind(fd.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0)
    return UniqueFd();
  return fd;
}

// A rendezvous UDT socket over udp_fd (UDT takes the descriptor). -1 on failure.
int ConnectUdtPeer(int udp_fd, const sockaddr_in& peer, UdtPeer& entry, std::mutex& mutex,
                   const bool& closing) {
  UDTSOCKET u = UDT::socket(AF_INET, SOCK_DGRAM, 0);
  if (u == UDT::INVALID_SOCK) {
    close(udp_fd);
    return -1;
  }
  bool on = true, off = false;
  linger no_linger{0, 0};
  UDT::setsockopt(u, 0, UDT_RENDEZVOUS, &on, sizeof on);
  // Without this UDT would hand the socket the multiplexer (and UDP socket) of an earlier
  // channel on the same port.
  UDT::setsockopt(u, 0, UDT_REUSEADDR, &off, sizeof off);
  // No receive time-out: libudt 4.11's timed receive mostly never returns once a message
  // arrives during the wait. The channel ends when its socket is closed (at stop, by CloseAll).
  UDT::setsockopt(u, 0, UDT_LINGER, &no_linger, sizeof no_linger);
  {
    std::lock_guard lock(mutex);
    entry.udt_socket = u;
    if (closing) {
      close(udp_fd);
      return -1;
    }
  }
  if (UDT::bind2(u, udp_fd) == UDT::ERROR) {
    close(udp_fd);
    return -1;
  }
  // Not blocking: a blocking rendezvous holds off a close for libudt's whole 30 s time-out.
  // It is given up once it has been muted for kQuarantine: muting also drops whatever comes
  // to its socket, so that no handshake can complete it while it is being closed.
  bool sync = false;
  UDT::setsockopt(u, 0, UDT_RCVSYN, &sync, sizeof sync);
  if (UDT::connect(u, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == UDT::ERROR)
    return -1;
  for (;;) {
    const UDTSTATUS state = UDT::getsockstate(u);
    if (state == CONNECTED) break;
    if (state != CONNECTING && state != OPENED) return -1;
    {
      std::lock_guard lock(mutex);
      if (entry.muted && std::chrono::steady_clock::now() >= entry.mute_at + kQuarantine)
        return -1;
    }
    std::this_thread::sleep_for(kConnectPoll);
  }
  sync = true;
  UDT::setsockopt(u, 0, UDT_RCVSYN, &sync, sizeof sync);
  return u;
}

}  // namespace

void InstallUdtLinks() {
  static std::once_flag once;
  std::call_once(once, [] {
    UDT::startup();
    SetLinkSender(LinkKind::kUdt, [](const Link& link, std::span<const uint8_t> bytes) {
      const int sent = UDT::sendmsg(link.udt_socket, reinterpret_cast<const char*>(bytes.data()),
                                    static_cast<int>(bytes.size()), -1, true);
      return sent == static_cast<int>(bytes.size()) ? 0 : -1;
    });
  });
}

void ServeUdtMessage(int udt_socket, uint64_t link_id, std::span<const uint8_t> message) {
  if (message.size() < kMsgHeaderSize) {
    VLOG_DEBUG(kTagCommLib, "udt ==== read lens eeror");
    return;
  }
  const MsgHeader header = DecodeMsgHeader(message.data());
  if (header.length > kUdtMessageLimit) {
    VLOG_DEBUG(kTagCommLib, "udu datasize more than 2048");
    return;
  }
  if (header.length < kMsgHeaderSize) {
    VLOG_DEBUG(kTagCommLib, "udt ==== read lens eeror");
    return;
  }
  Link link;
  link.id = link_id;
  link.kind = LinkKind::kUdt;
  link.udt_socket = udt_socket;
  link.lan = true;
  // A frame longer than the message that came is served with what came (the handlers read
  // the body by its own size); bytes past its length are not its own.
  const size_t end = std::min<size_t>(header.length, message.size());
  const auto body = message.subspan(kMsgHeaderSize, end - kMsgHeaderSize);
  Request request{header, body.empty() ? std::span<const uint8_t>() : body, link};
  std::vector<uint8_t> reply;
  Dispatch(request, reply);
  if (!reply.empty() && SendToLink(link, reply) != 0)
    VLOG_DEBUG(kTagCommLib, "Write return message error");
}

std::string PeerText(const sockaddr_in& peer) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
}

uint64_t UdtRendezvousBytes() {
  return kUdtHandshakeBytes * (g_ServiceTimes.p2p_rendezvous / kUdtHandshakeRepeat + 1);
}

UdtPeers::UdtPeers(uint16_t port, Ended ended, UdtChannelSink* sink)
    : port_(port), ended_(std::move(ended)), sink_(sink) {
  InstallUdtLinks();
  muter_ = std::thread([this] { MuteLateRendezvous(); });
}

bool UdtPeers::Add(const sockaddr_in& peer) {
  UdtPeer* entry;
  {
    std::lock_guard lock(mutex_);
    size_t running = 0, rendezvous = 0, muted = 0, same_address = 0;
    for (const UdtPeer& p : peers_) {
      if (p.address.sin_addr.s_addr == peer.sin_addr.s_addr && p.address.sin_port == peer.sin_port)
        return false;
      if (p.address.sin_addr.s_addr == peer.sin_addr.s_addr && !p.served && !p.closed)
        ++same_address;
      if (p.muted) {
        ++muted;
      } else {
        ++running;
        if (!p.served) ++rendezvous;
      }
    }
    if (closing_) return false;
    // Every running rendezvous may yet be muted: it needs a place in the pool.
    // One address may not fill the pool: its muted rendezvous count against it as its
    // running ones do.
    if (running >= g_ServiceTimes.p2p_peer_limit ||
        muted + rendezvous >= g_ServiceTimes.p2p_muted_limit ||
        same_address >= std::max<size_t>(1, g_ServiceTimes.p2p_half_open_per_address)) {
      ++refused_;
      const auto now = std::chrono::steady_clock::now();
      if (!refusal_logged_ || now - *refusal_logged_ >= g_ServiceTimes.p2p_half_open) {
        refusal_logged_ = now;
        VLOG_WARNING(kTagCommLib,
                     "too many p2p channels (%zu running, %zu muted), rendezvous with %s "
                     "refused. %zu of its address; %zu turned away since the last note.",
                     running, muted, PeerText(peer).c_str(), same_address, refused_);
        refused_ = 0;
      }
      return false;
    }
    entry = &peers_.emplace_back();
    entry->address = peer;
  }
  try {
    std::thread([this, entry] { Serve(entry); }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(mutex_);
    peers_.remove_if([entry](const UdtPeer& p) { return &p == entry; });
    return false;
  }
  return true;
}

size_t UdtPeers::Count() const {
  std::lock_guard lock(mutex_);
  return peers_.size();
}

void UdtPeers::Serve(UdtPeer* peer) {
  UniqueFd udp = PeerUdpSocket(port_, peer->address);
  // Our own descriptor of the channel's socket: UDT closes its own in its own time.
  UniqueFd mute(udp ? fcntl(udp.Get(), F_DUPFD_CLOEXEC, 0) : -1);
  int u = -1;
  if (mute) {
    {
      std::lock_guard lock(mutex_);
      peer->mute_fd = mute.Get();
      peer->mute_at = std::chrono::steady_clock::now() + g_ServiceTimes.p2p_rendezvous;
    }
    watch_.notify_all();
    u = ConnectUdtPeer(udp.Release(), peer->address, *peer, mutex_, closing_);
  }
  bool keep, told;
  {
    std::lock_guard lock(mutex_);
    peer->mute_fd = -1;
    // A muted channel cannot answer: the phone will punch again.
    keep = u >= 0 && !peer->muted && !closing_;
    peer->served = keep;
    told = peer->muted;  // the muter told of it
  }
  mute.Reset();
  if (ended_ && !told) ended_(peer->address);
  if (!keep) {
    if (u >= 0)
      VLOG_DEBUG(kTagCommLib, "p2p rendezvous with %s done after it was muted, closed.",
                 PeerText(peer->address).c_str());
    else
      VLOG_DEBUG(kTagCommLib, "recv p2p hole punch msg from client, init udt error.");
    Remove(peer);
    return;
  }
  VLOG_DEBUG(kTagCommLib, "add udt in thread");
  if (sink_ != nullptr) sink_->Opened(u, peer->address);
  const uint64_t link_id = sink_ != nullptr ? 0 : NewLinkId();
  std::vector<uint8_t> buffer(kUdtMessageLimit);
  while (!g_StopFlag) {
    const int got = UDT::recvmsg(u, reinterpret_cast<char*>(buffer.data()),
                                 static_cast<int>(buffer.size()));
    if (got < 0) {
      UDT::ERRORINFO& error = UDT::getlasterror();
      const int code = error.getErrorCode();
      if (code == 6002 || code == 6003) continue;  // nothing yet
      VLOG_DEBUG(kTagCommLib, "======udt recv: errno = %d, errinfo = %s======", code,
                 error.getErrorMessage());
      break;
    }
    const std::span<const uint8_t> message(buffer.data(), static_cast<size_t>(got));
    if (sink_ != nullptr)
      sink_->Message(u, message);
    else
      ServeUdtMessage(u, link_id, message);
  }
  if (sink_ == nullptr) {
    Link link;
    link.id = link_id;
    link.kind = LinkKind::kUdt;
    link.udt_socket = u;
    NotifyLinkClosed(link);
  }
  Remove(peer);
}

void UdtPeers::Remove(UdtPeer* peer) {
  int socket = -1;
  bool close_it = false;
  {
    std::lock_guard lock(mutex_);
    socket = peer->udt_socket;
    close_it = !peer->closed && socket >= 0;
    peer->closed = true;
  }
  // Never under mutex_: libudt's close may wait on its collector, and the receive loop and the
  // muter need mutex_ meanwhile.
  if (close_it) {
    UDT::close(socket);
    // Its place is given up only once libudt has collected it, about a second later: until
    // then its two threads run on, and a pool that forgot them could be overrun by a flood.
    const auto deadline = std::chrono::steady_clock::now() + kCollectWait;
    while (UDT::getsockstate(socket) != NONEXIST && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(kConnectPoll * 5);
  }
  if (sink_ != nullptr && peer->served) sink_->Closed(socket);
  std::lock_guard lock(mutex_);
  peers_.remove_if([peer](const UdtPeer& p) { return &p == peer; });
  gone_.notify_all();
}

void UdtPeers::Mute(UdtPeer& peer, const char* why) {
  shutdown(peer.mute_fd, SHUT_WR);
  // Nothing reaches it any more either: the rendezvous cannot complete while it is closed.
  sock_filter drop_all[] = {{BPF_RET | BPF_K, 0, 0, 0}};
  sock_fprog program{1, drop_all};
  setsockopt(peer.mute_fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
  peer.mute_at = std::chrono::steady_clock::now();
  peer.muted = true;
  VLOG_DEBUG(kTagCommLib, "p2p rendezvous with %s %s, muted.", PeerText(peer.address).c_str(),
             why);
}

void UdtPeers::MuteLateRendezvous() {
  std::unique_lock lock(mutex_);
  while (!stop_muter_) {
    const auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::steady_clock::time_point::max();
    std::vector<sockaddr_in> muted;
    for (UdtPeer& p : peers_) {
      if (!p.Connecting() || p.muted) continue;
      if (p.mute_at <= now) {
        Mute(p, "not done in time");
        muted.push_back(p.address);
      } else {
        next = std::min(next, p.mute_at);
      }
    }
    if (!muted.empty() && ended_) {
      // A muted rendezvous sends nothing more: its phone is held half open no longer.
      lock.unlock();
      for (const sockaddr_in& address : muted) ended_(address);
      lock.lock();
      continue;
    }
    if (next == std::chrono::steady_clock::time_point::max())
      watch_.wait(lock);
    else
      watch_.wait_until(lock, next);
  }
}

void UdtPeers::CloseAll() {
  {
    std::unique_lock lock(mutex_);
    closing_ = true;
    std::vector<int> sockets;
    for (UdtPeer& p : peers_) {
      // Closing a socket ends its receive, and with it the peer's thread; a rendezvous is left
      // to end by itself.
      if (p.Connecting()) {
        if (!p.muted) Mute(p, "running at stop");
      } else if (!p.closed && p.udt_socket >= 0) {
        sockets.push_back(p.udt_socket);
        p.closed = true;
      }
    }
    // Outside mutex_, as in Remove; the entries stay until their threads have ended.
    lock.unlock();
    for (int socket : sockets) UDT::close(socket);
    lock.lock();
    gone_.wait(lock, [this] { return peers_.empty(); });
    stop_muter_ = true;
  }
  watch_.notify_all();
  if (muter_.joinable()) muter_.join();
}
