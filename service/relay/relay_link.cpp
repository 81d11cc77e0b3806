#include "service/relay/relay_link.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/dns.h>
#include <event2/event.h>
#include <event2/thread.h>
#include <event2/util.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "service/state/globals.h"
#include "service/state/service_times.h"
#include "service/log/clog.h"
#include "service/relay/relay_download.h"
#include "service/relay/relay_frame.h"
#include "service/session/heartbeat.h"
#include "service/session/session_state.h"
#include "service/transfer/download.h"
#include "service/transfer/link_stream.h"
#include "service/transfer/transfer_times.h"
#include "service/transport/dispatcher.h"
#include "service/transport/link.h"

namespace {

// Every write on the relay connection goes through here. The connection is written only while
// it is the live one; it is forgotten under the same mutex before it is freed.
std::mutex g_RelayWriteMutex;
uint64_t g_RelayLinkId = 0;         // the live connection's link id; 0 when none
bufferevent* g_RelayBev = nullptr;  // the live connection

// The sending end of the control socket pair; -1 when no connection runs.
std::mutex g_ControlMutex;
int g_ControlSocket = -1;

struct RelayConnection {
  event_base* base = nullptr;
  bufferevent* bev = nullptr;  // owns the socket
  Link link;
  RelayReader reader;
  // Requests read but not served yet: the reader holds them while too much output waits.
  std::deque<RelayedRequest> ready;
  bool holding = false;
  std::function<void()> drain_hook;  // refills a long reply; empty when none runs
  bool stall_armed = false;          // the write time-out runs
};

timeval ToTimeval(std::chrono::milliseconds ms) {
  if (ms.count() < 1) ms = std::chrono::milliseconds(1);
  return {static_cast<time_t>(ms.count() / 1000),
          static_cast<suseconds_t>(ms.count() % 1000 * 1000)};
}

int WriteOnRelay(uint64_t link_id, std::span<const uint8_t> bytes) {
  std::lock_guard lock(g_RelayWriteMutex);
  if (link_id == 0 || link_id != g_RelayLinkId || !g_RelayBev) return -1;
  return bufferevent_write(g_RelayBev, bytes.data(), bytes.size()) == 0 ? 0 : -1;
}

// Replies and packets for a relayed request: wrapped for the phone that asked.
int SendOnRelay(const Link& link, std::span<const uint8_t> bytes) {
  auto frame = WrapForRequester(OPCODE_INTERLINE_DATA, link.requester_id, bytes);
  if (!frame) {
    VLOG_ERROR(kTagCommLib, "relayed reply of %d bytes does not fit a frame.",
               static_cast<int>(bytes.size()));
    return -1;
  }
  return WriteOnRelay(link.id, *frame);
}

int SendRegistration(const RelayConnection& connection) {
  return WriteOnRelay(connection.link.id, BuildBareServerRequest(OPCODE_INTERLINE_LINK));
}

// Frees the connection once; the buffer event closes its socket.
void ReleaseConnection(RelayConnection& connection) {
  if (!connection.bev) return;
  std::lock_guard lock(g_RelayWriteMutex);
  if (g_RelayLinkId == connection.link.id) {
    g_RelayLinkId = 0;
    g_RelayBev = nullptr;
  }
  bufferevent_free(connection.bev);
  connection.bev = nullptr;
}

size_t OutputBytes(const RelayConnection& connection) {
  return connection.bev ? evbuffer_get_length(bufferevent_get_output(connection.bev)) : 0;
}

// A relay that takes nothing of a full output for the stall time gets its connection closed
// (ev_client_cb sees the time-out); it reconnects as usual. The time-out ends in
// write_client_cb, once the output has drained.
void WatchStall(RelayConnection& connection) {
  if (connection.stall_armed || OutputBytes(connection) < g_TransferTimes.stream_high_water)
    return;
  timeval stall = ToTimeval(g_ServiceTimes.relay_stall);
  bufferevent_set_timeouts(connection.bev, nullptr, &stall);
  connection.stall_armed = true;
}

void SetRelayDrainHook(const Link& link, size_t low_water, std::function<void()> hook) {
  std::lock_guard lock(g_RelayWriteMutex);
  if (link.id == 0 || link.id != g_RelayLinkId || !g_RelayBev) return;
  void* arg = nullptr;
  bufferevent_getcb(g_RelayBev, nullptr, nullptr, nullptr, &arg);
  auto* connection = static_cast<RelayConnection*>(arg);
  connection->drain_hook = std::move(hook);
  bufferevent_setwatermark(g_RelayBev, EV_WRITE, connection->drain_hook ? low_water : 0, 0);
}

void ServeRelayed(RelayConnection& connection, RelayedRequest& relayed) {
  Link link = connection.link;
  link.requester_id = relayed.requester_id;
  Request request{relayed.header,
                  relayed.body.empty() ? std::span<const uint8_t>{}
                                       : std::span<const uint8_t>(relayed.body),
                  link};
  std::vector<uint8_t> reply;
  Dispatch(request, reply);
  if (!reply.empty() && SendToLink(link, reply) != 0)
    VLOG_ERROR(kTagCommLib, "Write return message error.");
}

void read_client_cb(bufferevent* bev, void* arg) {
  auto* connection = static_cast<RelayConnection*>(arg);
  evbuffer* input = bufferevent_get_input(bev);
  uint8_t chunk[16384];
  for (;;) {
    while (!connection->ready.empty()) {
      if (LinkReadingHeld(connection->link)) {
        // The rest waits, and nothing more is read; write_client_cb goes on once the output has
        // drained.
        connection->holding = true;
        bufferevent_disable(bev, EV_READ);
        WatchStall(*connection);
        return;
      }
      RelayedRequest request = std::move(connection->ready.front());
      connection->ready.pop_front();
      const uint16_t opcode = request.header.opcode;
      if (opcode != OPCODE_INTERLINE_LINK && opcode != OPCODE_INTERLINE_DATA &&
          !g_OpcodeTable.Has(opcode)) {
        VLOG_DEBUG(kTagCommLib, "opcode error. %d", static_cast<int>(opcode));
        continue;
      }
      ServeRelayed(*connection, request);
      WatchStall(*connection);
    }
    int n = evbuffer_remove(input, chunk, sizeof chunk);
    if (n <= 0) return;
    connection->reader.Feed(
        std::span<const uint8_t>(chunk, static_cast<size_t>(n)),
        [&](RelayedRequest& request) { connection->ready.push_back(std::move(request)); });
  }
}

void write_client_cb(bufferevent* bev, void* arg) {
  auto* connection = static_cast<RelayConnection*>(arg);
  if (connection->stall_armed) {
    bufferevent_set_timeouts(bev, nullptr, nullptr);
    connection->stall_armed = false;
  }
  // A copy: the hook may remove itself.
  std::function<void()> hook = connection->drain_hook;
  if (hook) hook();
  if (connection->holding && !LinkReadingHeld(connection->link)) {
    connection->holding = false;
    bufferevent_enable(bev, EV_READ);
    read_client_cb(bev, connection);
  }
  WatchStall(*connection);
}

void ev_client_cb(bufferevent*, short events, void* arg) {
  auto* connection = static_cast<RelayConnection*>(arg);
  if (events & BEV_EVENT_CONNECTED) {
    if (SendRegistration(*connection) == 0)
      VLOG_DEBUG(kTagCommLib, "begain interline");
    else
      VLOG_ERROR(kTagCommLib, "Write message error.");
    return;
  }
  if (events & (BEV_EVENT_EOF | BEV_EVENT_ERROR | BEV_EVENT_TIMEOUT)) {
    connection->reader.Reset();
    connection->ready.clear();
    ReleaseConnection(*connection);
    event_base_loopexit(connection->base, nullptr);
    VLOG_DEBUG(kTagCommLib, "get an interline error, exits");
  }
}

void time_cb(evutil_socket_t, short, void* arg) {
  if (SendRegistration(*static_cast<RelayConnection*>(arg)) != 0)
    VLOG_DEBUG(kTagCommLib, "send interline req in timer err");
}

void exit_cb(evutil_socket_t fd, short, void* arg) {
  char text[9];
  ssize_t n = recv(fd, text, sizeof text, 0);
  if (n > 0 && memmem(text, static_cast<size_t>(n), "exit", 4))
    event_base_loopbreak(static_cast<event_base*>(arg));
}

// The service's stop ends the connection too.
void stop_cb(evutil_socket_t, short, void* arg) {
  if (g_StopFlag) event_base_loopbreak(static_cast<event_base*>(arg));
}

void PrepareLibevent() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The relay connection is written from the download and share paths too; a server that went
    // away must not end the process through SIGPIPE.
    evthread_use_pthreads();
    std::signal(SIGPIPE, SIG_IGN);
  });
}

// Owns everything one relay connection needs besides the connection itself.
struct LoopParts {
  event_base* base = nullptr;
  evdns_base* dns = nullptr;
  event* timer = nullptr;
  event* stop_check = nullptr;
  event* control = nullptr;
  int control_pair[2] = {-1, -1};

  ~LoopParts() {
    {
      std::lock_guard lock(g_ControlMutex);
      if (control_pair[1] >= 0) close(control_pair[1]);
      control_pair[1] = -1;
      g_ControlSocket = -1;
    }
    if (control) event_free(control);
    if (control_pair[0] >= 0) close(control_pair[0]);
    if (timer) event_free(timer);
    if (stop_check) event_free(stop_check);
    if (dns) evdns_base_free(dns, 0);
    if (base) event_base_free(base);
  }
};

}  // namespace

void OS_RunEventClient(const std::string& host, uint16_t port) {
  PrepareLibevent();
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    VLOG_DEBUG(kTagCommLib, "creat interline sock error");
    return;
  }
  LoopParts parts;
  RelayConnection connection;
  {
    parts.base = event_base_new();
    if (!parts.base) {
      VLOG_ERROR(kTagCommLib, "event_base_new error.");
      close(sock);
      return;
    }
    parts.dns = evdns_base_new(parts.base, EVDNS_BASE_INITIALIZE_NAMESERVERS);
    if (!parts.dns) {
      VLOG_ERROR(kTagCommLib, "evdns_base_new error.");
      close(sock);
      return;
    }
    int on = 1;
    if (setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
      VLOG_DEBUG(kTagCommLib, "set sock keep alive error");
    evutil_make_socket_nonblocking(sock);
    // Callbacks run from the loop, never inside a libevent call made here, and without the
    // buffer event's lock, so every writer takes the write mutex first and that lock second.
    connection.bev = bufferevent_socket_new(parts.base, sock,
                                            BEV_OPT_CLOSE_ON_FREE | BEV_OPT_THREADSAFE |
                                                BEV_OPT_DEFER_CALLBACKS | BEV_OPT_UNLOCK_CALLBACKS);
    if (!connection.bev) {
      VLOG_ERROR(kTagCommLib, "bufferevent_socket_new error.");
      close(sock);
      return;
    }
  }
  // From here on the buffer event owns the socket.
  connection.base = parts.base;
  connection.link.id = NewLinkId();
  connection.link.kind = LinkKind::kRelay;
  connection.link.connection = connection.bev;
  connection.link.udt_socket = -1;
  connection.link.lan = false;
  {
    std::lock_guard lock(g_RelayWriteMutex);
    g_RelayLinkId = connection.link.id;
    g_RelayBev = connection.bev;
  }
  bufferevent_setcb(connection.bev, read_client_cb, write_client_cb, ev_client_cb, &connection);
  if (bufferevent_enable(connection.bev, EV_READ | EV_WRITE) != 0) {
    VLOG_ERROR(kTagCommLib, "bufferevent_enable error.");
    ReleaseConnection(connection);
    return;
  }
  if (bufferevent_socket_connect_hostname(connection.bev, parts.dns, AF_INET, host.c_str(),
                                          port) != 0) {
    VLOG_ERROR(kTagCommLib, "bufferevent_socket_connect_hostname error.");
    ReleaseConnection(connection);
    return;
  }

  parts.timer = event_new(parts.base, -1, EV_PERSIST, time_cb, &connection);
  timeval period = ToTimeval(g_ServiceTimes.relay_register);
  if (parts.timer) event_add(parts.timer, &period);

  parts.stop_check = event_new(parts.base, -1, EV_PERSIST, stop_cb, parts.base);
  timeval poll = ToTimeval(g_ServiceTimes.stop_poll);
  if (parts.stop_check) event_add(parts.stop_check, &poll);

  if (evutil_socketpair(AF_UNIX, SOCK_STREAM, 0, parts.control_pair) == 0) {
    evutil_make_socket_nonblocking(parts.control_pair[0]);
    evutil_make_socket_closeonexec(parts.control_pair[0]);
    evutil_make_socket_closeonexec(parts.control_pair[1]);
    parts.control = event_new(parts.base, parts.control_pair[0], EV_READ | EV_PERSIST, exit_cb,
                              parts.base);
    if (parts.control) event_add(parts.control, nullptr);
    std::lock_guard lock(g_ControlMutex);
    g_ControlSocket = parts.control_pair[1];
  } else {
    VLOG_ERROR(kTagCommLib, "make interline control socket error.");
  }

  VLOG_DEBUG(kTagCommLib, "interline loop");
  if (!g_StopFlag) event_base_dispatch(parts.base);
  VLOG_DEBUG(kTagCommLib, "interline exits");
  ReleaseConnection(connection);
  NotifyLinkClosed(connection.link);
}

void SendInterLineExit() {
  std::lock_guard lock(g_ControlMutex);
  if (g_ControlSocket < 0) return;
  [[maybe_unused]] ssize_t n = send(g_ControlSocket, "exit ", 5, MSG_NOSIGNAL | MSG_DONTWAIT);
}

size_t InterLineBufferedBytes() {
  uint64_t link_id;
  size_t bytes;
  {
    std::lock_guard lock(g_RelayWriteMutex);
    if (!g_RelayBev) return 0;
    link_id = g_RelayLinkId;
    bytes = evbuffer_get_length(bufferevent_get_output(g_RelayBev));
  }
  return bytes + HeldLinkBytes(link_id);
}

bool InterLineControlOpen() {
  std::lock_guard lock(g_ControlMutex);
  return g_ControlSocket >= 0;
}

void InstallRelayHooks() {
  SetLinkSender(LinkKind::kRelay, SendOnRelay);
  SetDrainHookSetter(LinkKind::kRelay, SetRelayDrainHook);
  InstallLinkStreams();
  SetRelayDownloadStarter(StartRelayDownload);
  SetServerChangeListener([](const ServerEntry&) { SendInterLineExit(); });
}

void StartRecvInterLine() {
  InstallRelayHooks();
  while (!g_StopFlag) {
    ServerEntry server = GetCurrentServer();
    if (GetLogOnRtn() == 0 && !server.host.empty()) {
      VLOG_DEBUG(kTagCommLib, "begain run interline.");
      OS_RunEventClient(server.host.substr(0, 31), server.port);
      VLOG_DEBUG(kTagCommLib, "end run interline.");
    }
    if (!SleepUnlessStopped(g_ServiceTimes.relay_retry)) break;
  }
}
