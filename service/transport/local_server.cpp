#include "service/transport/local_server.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <event2/thread.h>
#include <event2/util.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <new>
#include <unordered_map>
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

struct BufferEventFree {
  void operator()(bufferevent* bev) const { bufferevent_free(bev); }
};

timeval ToTimeval(std::chrono::milliseconds ms) {
  return {static_cast<time_t>(ms.count() / 1000), static_cast<suseconds_t>(ms.count() % 1000 * 1000)};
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

// The server of each open connection, so other threads can reach its loop.
std::mutex g_LinkServersMutex;
std::unordered_map<uint64_t, LocalServer*> g_LinkServers;

}  // namespace

struct LocalServer::Connection {
  LocalServer* server = nullptr;
  Link link;
  std::unique_ptr<bufferevent, BufferEventFree> bev;
  FrameReader reader;
  // Refills a long reply; empty when none runs.
  std::function<void()> drain_hook;
  // No request is taken while too much output waits; reading goes on once it has drained.
  bool holding = false;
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

void LocalServer::Run(uint16_t port, const std::function<void(uint16_t)>& on_bound) {
  base_ = event_base_new();
  if (!base_) {
    VLOG_ERROR(kTagCommLib, "Couldn't open event base.");
    return;
  }
  {
    std::lock_guard lock(mutex_);
    wake_ = event_new(base_, -1, 0, OnWake, this);
  }
  event* stop_check = event_new(base_, -1, EV_PERSIST, OnWake, this);
  resume_ = evtimer_new(base_, OnResume, this);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  // Created disabled; ApplyRequests turns accepting on once it is wanted.
  listener_ = evconnlistener_new_bind(
      base_, OnAccept, this,
      LEV_OPT_CLOSE_ON_FREE | LEV_OPT_REUSEABLE | LEV_OPT_CLOSE_ON_EXEC | LEV_OPT_DISABLED, -1,
      reinterpret_cast<sockaddr*>(&address), sizeof address);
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
    if (!stop_wanted_ && !g_StopFlag) event_base_dispatch(base_);
    VLOG_INFO(kTagCommLib, "%s.", "exit local server");
  }

  while (!connections_.empty()) Close(*connections_.begin()->second);
  if (listener_) evconnlistener_free(listener_);
  listener_ = nullptr;
  event_free(resume_);
  resume_ = nullptr;
  event_free(stop_check);
  std::vector<std::pair<uint64_t, std::function<void()>>> dropped;
  {
    std::lock_guard lock(mutex_);
    event_free(wake_);
    wake_ = nullptr;
    dropped.swap(posted_);
  }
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

void LocalServer::OnWake(int, short, void* arg) {
  auto* self = static_cast<LocalServer*>(arg);
  self->ApplyRequests();
  self->RunPosted();
}

bool LocalServer::Post(uint64_t link_id, std::function<void()> task) {
  // Close takes the connection out under the same lock, so a server found here is running.
  std::lock_guard servers(g_LinkServersMutex);
  auto it = g_LinkServers.find(link_id);
  if (it == g_LinkServers.end()) return false;
  LocalServer* server = it->second;
  std::lock_guard lock(server->mutex_);
  server->posted_.emplace_back(link_id, std::move(task));
  event_active(server->wake_, EV_TIMEOUT, 0);
  return true;
}

void LocalServer::RunPosted() {
  std::vector<std::pair<uint64_t, std::function<void()>>> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(posted_);
  }
  for (auto& [link_id, task] : tasks)
    if (connections_.count(link_id) != 0) task();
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
  bufferevent* bev =
      bufferevent_socket_new(self->base_, fd, BEV_OPT_CLOSE_ON_FREE | BEV_OPT_THREADSAFE);
  if (!bev) {
    VLOG_ERROR(kTagCommLib, "Couldn't open socket event.");
    evutil_closesocket(fd);
    return;
  }
  auto connection = std::make_unique<Connection>();
  connection->server = self;
  connection->bev.reset(bev);
  connection->link.id = NewLinkId();
  connection->link.kind = LinkKind::kLocalTcp;
  connection->link.connection = bev;
  connection->link.udt_socket = -1;
  connection->link.lan = true;
  connection->link.gui_peer = IsGuiPeer(fd, address);
  bufferevent_setcb(bev, OnRead, OnWrite, OnEvent, connection.get());
  bufferevent_enable(bev, EV_READ | EV_WRITE);
  {
    std::lock_guard lock(g_LinkServersMutex);
    g_LinkServers.emplace(connection->link.id, self);
  }
  self->connections_.emplace(connection->link.id, std::move(connection));
}

void LocalServer::OnRead(bufferevent*, void* arg) {
  auto* connection = static_cast<Connection*>(arg);
  connection->server->ReadFrames(*connection);
}

void LocalServer::OnWrite(bufferevent* bev, void* arg) {
  auto* connection = static_cast<Connection*>(arg);
  // A copy: the hook may remove itself.
  std::function<void()> hook = connection->drain_hook;
  if (hook) hook();
  if (connection->holding && !LinkReadingHeld(connection->link)) {
    connection->holding = false;
    bufferevent_enable(bev, EV_READ);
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
  evbuffer* input = bufferevent_get_input(c.bev.get());
  const FrameReader::Source source = [input](uint8_t* out, size_t size) {
    const int n = evbuffer_remove(input, out, size);
    return n > 0 ? static_cast<size_t>(n) : size_t{0};
  };
  // Refused before a single body byte is read; nothing is answered.
  const FrameReader::Admit admit = [&c](const MsgHeader& header) {
    return Admitted(header.opcode, c.link);
  };
  for (;;) {
    if (c.reader.AtFrameStart() && LinkReadingHeld(c.link)) {
      // The next request stays in the input; OnWrite goes on once the output has drained.
      c.holding = true;
      bufferevent_disable(c.bev.get(), EV_READ);
      return;
    }
    switch (c.reader.Next(source, admit)) {
      case FrameReader::Result::kNeedMore: return;
      case FrameReader::Result::kRefused:
      case FrameReader::Result::kNoMemory: Close(c); return;
      case FrameReader::Result::kFrame: break;
    }
    Request request{c.reader.Header(), c.reader.Body(), c.link};
    std::vector<uint8_t> reply;
    Dispatch(request, reply);
    if (!reply.empty() && SendToLink(c.link, reply) != 0)
      VLOG_ERROR(kTagCommLib, "Write return message error.");
  }
}

void LocalServer::Close(Connection& connection) {
  NotifyLinkClosed(connection.link);
  {
    std::lock_guard lock(g_LinkServersMutex);
    g_LinkServers.erase(connection.link.id);
  }
  if (int fd = bufferevent_getfd(connection.bev.get()); fd >= 0) shutdown(fd, SHUT_RDWR);
  // Frees the state and the buffer event, which closes the socket; connection is gone after.
  connections_.erase(connection.link.id);
}
