#include "service/transport/local_server.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <event2/thread.h>
#include <event2/util.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/frame.h"
#include "platform/peer_cred.h"
#include "service/state/globals.h"
#include "service/log/clog.h"
#include "service/transport/dispatcher.h"
#include "service/transport/frame_reader.h"
#include "service/transport/link.h"
#include "service/transport/transport_times.h"

namespace {

constexpr size_t kMaxSingleWrite = 1024 * 1024;

struct BufferEventFree {
  void operator()(bufferevent* bev) const { bufferevent_free(bev); }
};

struct EventFree {
  void operator()(event* ev) const { event_free(ev); }
};

timeval ToTimeval(std::chrono::milliseconds ms) {
  return {static_cast<time_t>(ms.count() / 1000), static_cast<suseconds_t>(ms.count() % 1000 * 1000)};
}

unsigned LoopCount() {
  if (g_TransportTimes.local_loops > 0) return g_TransportTimes.local_loops;
  return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// Relay opcodes pass the registration test: they are read whole and then refused by Dispatch,
// so the connection stays in step.
bool Admitted(uint16_t opcode, const Link& link) {
  if (opcode != 0x1008 && opcode != 0x1009 && !g_OpcodeTable.Has(opcode)) return false;
  return !IsGuiOnlyOpcode(opcode) || link.gui_peer;
}

// Only the GUI of the user the service runs for (or root) may use the GUI requests.
bool IsGuiPeer(int fd, const sockaddr* address) {
  if (!address || address->sa_family != AF_INET) return false;
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  if (in->sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return false;
  auto uid = PeerUid(fd);
  return uid && (*uid == geteuid() || *uid == 0);
}

// The loop of each open connection, so other threads can hand work to it.
std::mutex g_LinkLoopsMutex;
std::unordered_map<uint64_t, LocalServer::Loop*> g_LinkLoops;

}  // namespace

struct LocalServer::Connection {
  LocalServer* server = nullptr;
  Loop* loop = nullptr;
  Link link;
  // Writes only: requests are read by readable in large reads (libevent reads 4 KiB a call).
  std::unique_ptr<bufferevent, BufferEventFree> bev;
  std::unique_ptr<event, EventFree> readable;  // freed before bev, which closes the socket
  FrameReader reader;
  // Refills a long reply; empty when none runs.
  std::function<void()> drain_hook;
  // No request is taken while too much output waits; reading goes on once it has drained.
  bool holding = false;
};

struct LocalServer::Loop {
  LocalServer* server = nullptr;
  event_base* base = nullptr;
  event* hand_over = nullptr;  // made active when sockets or tasks wait, or to stop
  std::mutex mutex;
  std::vector<std::pair<int, bool>> incoming;  // accepted sockets, and whether from our GUI
  std::vector<std::pair<uint64_t, std::function<void()>>> posted;  // tasks by link id
  bool stopping = false;                                             // under mutex
  std::map<uint64_t, std::unique_ptr<Connection>> connections;  // this loop's thread only
  std::atomic<size_t> count{0};
  std::thread thread;
};

LocalServer::LocalServer() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Connections are written from handler threads too, and a peer that went away must not
    // end the process through SIGPIPE.
    evthread_use_pthreads();
    std::signal(SIGPIPE, SIG_IGN);
    SetDrainHookSetter(LinkKind::kLocalTcp,
                       [](const Link& link, size_t low_water, std::function<void()> hook) {
                         if (link.connection)
                           SetOutputDrainHook(link.connection, low_water, std::move(hook));
                       });
    SetLinkPoster(LinkKind::kLocalTcp, [](const Link& link, std::function<void()> task) {
      return Post(link.id, std::move(task));
    });
  });
}

LocalServer::~LocalServer() = default;

void LocalServer::EnableAccept() {
  std::lock_guard lock(mutex_);
  accept_wanted_ = true;
  if (wake_) event_active(wake_, EV_TIMEOUT, 0);
}

void LocalServer::Stop() {
  stop_wanted_ = true;
  std::lock_guard lock(mutex_);
  if (wake_) event_active(wake_, EV_TIMEOUT, 0);
}

bool LocalServer::StartLoops() {
  const unsigned count = LoopCount();
  for (unsigned i = 0; i < count; ++i) {
    auto loop = std::make_unique<Loop>();
    loop->server = this;
    loop->base = event_base_new();
    if (loop->base)
      loop->hand_over = event_new(loop->base, -1, EV_PERSIST, OnHandOver, loop.get());
    if (!loop->base || !loop->hand_over) {
      if (loop->base) event_base_free(loop->base);
      break;  // fewer loops, then
    }
    event_add(loop->hand_over, nullptr);
    Loop* running = loop.get();
    try {
      loop->thread = std::thread([running] {
        // Named so that tools (top -H, the transfer benchmark) can tell the loops' time apart.
        pthread_setname_np(pthread_self(), "vd-loop");
        event_base_loop(running->base, EVLOOP_NO_EXIT_ON_EMPTY);
      });
    } catch (const std::system_error&) {
      event_free(loop->hand_over);
      event_base_free(loop->base);
      break;
    }
    loops_.push_back(std::move(loop));
  }
  return !loops_.empty();
}

void LocalServer::StopLoops() {
  for (auto& loop : loops_) {
    {
      std::lock_guard lock(loop->mutex);
      loop->stopping = true;
    }
    // Seen by the loop even if it has not begun to run yet.
    event_active(loop->hand_over, EV_TIMEOUT, 0);
  }
  for (auto& loop : loops_) {
    loop->thread.join();
    while (!loop->connections.empty()) Close(*loop->connections.begin()->second);
    for (const auto& [fd, gui] : loop->incoming) evutil_closesocket(fd);
    event_free(loop->hand_over);
    event_base_free(loop->base);
  }
  loops_.clear();
}

void LocalServer::Run(uint16_t port, const std::function<void(uint16_t)>& on_bound) {
  base_ = event_base_new();
  if (!base_ || !StartLoops()) {
    VLOG_ERROR(kTagCommLib, "Couldn't open event base.");
    if (base_) event_base_free(base_);
    base_ = nullptr;
    return;
  }
  event_base* base = base_;
  {
    std::lock_guard lock(mutex_);
    wake_ = event_new(base, -1, 0, OnWake, this);
  }
  event* stop_check = event_new(base, -1, EV_PERSIST, OnWake, this);
  resume_ = evtimer_new(base, OnResume, this);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  // Created disabled; ApplyRequests turns accepting on once it is wanted.
  listener_ = evconnlistener_new_bind(
      base, OnAccept, this,
      LEV_OPT_CLOSE_ON_FREE | LEV_OPT_REUSEABLE | LEV_OPT_CLOSE_ON_EXEC | LEV_OPT_DISABLED, -1,
      reinterpret_cast<sockaddr*>(&address), sizeof address);
  bind_error_ = listener_ ? 0 : errno;
  if (!listener_) {
    VLOG_ERROR(kTagCommLib, "Couldn't create listener.");
  } else {
    if (port == 0) {
      sockaddr_in bound{};
      socklen_t length = sizeof bound;
      if (getsockname(evconnlistener_get_fd(listener_), reinterpret_cast<sockaddr*>(&bound),
                      &length) == 0)
        port = ntohs(bound.sin_port);
    }
    VLOG_DEBUG(kTagCommLib, "Bind port %d.", port);
    evconnlistener_set_error_cb(listener_, OnListenerError);
    if (on_bound) on_bound(port);

    timeval poll = ToTimeval(g_TransportTimes.stop_poll);
    event_add(stop_check, &poll);
    ApplyRequests();
    if (!stop_wanted_ && !g_StopFlag) event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY);
    VLOG_INFO(kTagCommLib, "%s.", "exit local server");
  }

  if (listener_) evconnlistener_free(listener_);
  listener_ = nullptr;
  event_free(resume_);
  resume_ = nullptr;
  event_free(stop_check);
  {
    std::lock_guard lock(mutex_);
    event_free(wake_);
    wake_ = nullptr;
  }
  StopLoops();
  event_base_free(base_);
  base_ = nullptr;
}

void LocalServer::ApplyRequests() {
  if (stop_wanted_ || g_StopFlag) {
    event_base_loopbreak(base_);
    return;
  }
  bool accept;
  {
    std::lock_guard lock(mutex_);
    accept = accept_wanted_;
  }
  if (accept && listener_ && !evtimer_pending(resume_, nullptr)) evconnlistener_enable(listener_);
}

void LocalServer::OnWake(int, short, void* arg) { static_cast<LocalServer*>(arg)->ApplyRequests(); }

bool LocalServer::Post(uint64_t link_id, std::function<void()> task) {
  // Close takes the connection out under the same lock, so a loop found here still exists.
  std::lock_guard loops(g_LinkLoopsMutex);
  auto it = g_LinkLoops.find(link_id);
  if (it == g_LinkLoops.end()) return false;
  Loop* loop = it->second;
  std::lock_guard lock(loop->mutex);
  if (loop->stopping) return false;
  loop->posted.emplace_back(link_id, std::move(task));
  event_active(loop->hand_over, EV_TIMEOUT, 0);
  return true;
}

void LocalServer::OnResume(int, short, void* arg) {
  static_cast<LocalServer*>(arg)->ApplyRequests();
}

void LocalServer::OnListenerError(evconnlistener* listener, void* arg) {
  auto* self = static_cast<LocalServer*>(arg);
  int error = EVUTIL_SOCKET_ERROR();
  VLOG_ERROR(kTagCommLib, "Got an error %d (%s) on the listener.Shutting down.", error,
             evutil_socket_error_to_string(error));
  // Nothing else would ever restart the server, so accepting rests (the error, e.g. no free
  // descriptor, would otherwise repeat at once) and then goes on.
  evconnlistener_disable(listener);
  timeval pause = ToTimeval(g_TransportTimes.listener_pause);
  evtimer_add(self->resume_, &pause);
}

void LocalServer::OnAccept(evconnlistener*, int fd, sockaddr* address, int, void* arg) {
  auto* self = static_cast<LocalServer*>(arg);
  evutil_make_socket_nonblocking(fd);
  const bool gui_peer = IsGuiPeer(fd, address);
  // The loop with the fewest connections takes it.
  Loop* loop = std::min_element(self->loops_.begin(), self->loops_.end(),
                                [](const auto& a, const auto& b) { return a->count < b->count; })
                   ->get();
  ++loop->count;
  std::lock_guard lock(loop->mutex);
  loop->incoming.emplace_back(fd, gui_peer);
  event_active(loop->hand_over, EV_TIMEOUT, 0);
}

void LocalServer::OnHandOver(int, short, void* arg) {
  auto* loop = static_cast<Loop*>(arg);
  std::vector<std::pair<int, bool>> incoming;
  std::vector<std::pair<uint64_t, std::function<void()>>> posted;
  {
    std::lock_guard lock(loop->mutex);
    if (loop->stopping) {
      event_base_loopbreak(loop->base);
      return;
    }
    incoming.swap(loop->incoming);
    posted.swap(loop->posted);
  }
  for (const auto& [fd, gui_peer] : incoming) {
    --loop->count;  // counted again with the connection
    loop->server->AddConnection(*loop, fd, gui_peer);
  }
  // A task whose connection has closed meanwhile is dropped.
  for (auto& [link_id, task] : posted)
    if (loop->connections.count(link_id) != 0) task();
}

void LocalServer::AddConnection(Loop& loop, int fd, bool gui_peer) {
  bufferevent* bev =
      bufferevent_socket_new(loop.base, fd, BEV_OPT_CLOSE_ON_FREE | BEV_OPT_THREADSAFE);
  if (!bev) {
    VLOG_ERROR(kTagCommLib, "Couldn't open socket event.");
    evutil_closesocket(fd);
    return;
  }
  auto connection = std::make_unique<Connection>();
  connection->server = this;
  connection->loop = &loop;
  connection->bev.reset(bev);
  connection->readable.reset(
      event_new(loop.base, fd, EV_READ | EV_PERSIST, OnReadable, connection.get()));
  if (!connection->readable) {
    VLOG_ERROR(kTagCommLib, "Couldn't open socket event.");
    return;
  }
  connection->link.id = NewLinkId();
  connection->link.kind = LinkKind::kLocalTcp;
  connection->link.connection = bev;
  connection->link.udt_socket = -1;
  connection->link.lan = true;
  connection->link.gui_peer = gui_peer;
  // libevent writes at most 16 KiB a call by default: a download would cost a system call and a
  // loop pass per 16 KiB.
  bufferevent_set_max_single_write(bev, kMaxSingleWrite);
  bufferevent_setcb(bev, nullptr, OnWrite, OnEvent, connection.get());
  bufferevent_enable(bev, EV_WRITE);
  event_add(connection->readable.get(), nullptr);
  ++loop.count;
  {
    std::lock_guard lock(g_LinkLoopsMutex);
    g_LinkLoops.emplace(connection->link.id, &loop);
  }
  loop.connections.emplace(connection->link.id, std::move(connection));
}

void LocalServer::OnReadable(int fd, short, void* arg) {
  auto* connection = static_cast<Connection*>(arg);
  const ssize_t got = connection->reader.ReadFrom(fd);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
    connection->server->Close(*connection);
    return;
  }
  connection->server->ReadFrames(*connection);
}

void LocalServer::OnWrite(bufferevent*, void* arg) {
  auto* connection = static_cast<Connection*>(arg);
  // A copy: the hook may remove itself.
  std::function<void()> hook = connection->drain_hook;
  if (hook) hook();
  if (connection->holding && !LinkReadingHeld(connection->link)) {
    connection->holding = false;
    event_add(connection->readable.get(), nullptr);
    // Requests that came in while holding are already buffered.
    connection->server->ReadFrames(*connection);
  }
}

void SetOutputDrainHook(bufferevent* bev, size_t low_water, std::function<void()> hook) {
  void* arg = nullptr;
  bufferevent_getcb(bev, nullptr, nullptr, nullptr, &arg);
  auto* connection = static_cast<LocalServer::Connection*>(arg);
  if (!connection) return;
  const bool on = static_cast<bool>(hook);
  connection->drain_hook = std::move(hook);
  bufferevent_setwatermark(bev, EV_WRITE, on ? low_water : 0, 0);
}

void LocalServer::OnEvent(bufferevent*, short events, void* arg) {
  auto* connection = static_cast<Connection*>(arg);
  if (events & (BEV_EVENT_EOF | BEV_EVENT_ERROR | BEV_EVENT_TIMEOUT))
    connection->server->Close(*connection);
}

void LocalServer::ReadFrames(Connection& c) {
  // Refused before the body is waited for; nothing is answered.
  const FrameReader::Admit admit = [&c](const MsgHeader& header) {
    return Admitted(header.opcode, c.link);
  };
  // A frame handled as continued is followed by the next at once, whatever the output holds.
  for (bool continued = false;;) {
    if (!continued && LinkReadingHeld(c.link)) {
      // The next request stays in the buffer; OnWrite goes on once the output has drained.
      if (!c.holding) event_del(c.readable.get());
      c.holding = true;
      return;
    }
    switch (c.reader.Next(admit)) {
      case FrameReader::Result::kNeedMore: return;
      case FrameReader::Result::kRefused: Close(c); return;
      case FrameReader::Result::kFrame: break;
    }
    continued = c.reader.NextIsLikeLast();
    Request request{c.reader.Header(), c.reader.Body(), c.link, continued};
    std::vector<uint8_t> reply;
    Dispatch(request, reply);
    if (!reply.empty() && SendToLink(c.link, reply) != 0)
      VLOG_ERROR(kTagCommLib, "Write return message error.");
  }
}

void LocalServer::Close(Connection& connection) {
  NotifyLinkClosed(connection.link);
  event_del(connection.readable.get());
  {
    std::lock_guard lock(g_LinkLoopsMutex);
    g_LinkLoops.erase(connection.link.id);
  }
  if (int fd = bufferevent_getfd(connection.bev.get()); fd >= 0) shutdown(fd, SHUT_RDWR);
  Loop& loop = *connection.loop;
  --loop.count;
  // Frees the state, the read event and the buffer event, which closes the socket; connection
  // is gone after.
  loop.connections.erase(connection.link.id);
}
