#include "service/http/http_server.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/str_util.h"
#include "common/unique_fd.h"
#include "service/db/database.h"
#include "service/state/globals.h"
#include "service/state/service_times.h"
#include "service/http/http_request.h"
#include "service/log/clog.h"
#include "service/pool/thread_pool.h"
#include "service/session/server_protocol.h"
#include "service/transfer/phone_path.h"
#include "service/transport/sock_util.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kServerLine = "Server: VardelHttpServer/0.1.0\r\n";

// Taken around every opening of a file to serve.
std::mutex g_FileOpenMutex;

// One connection being served. moved is when it last got anywhere: accepted, its request read
// whole, reply bytes taken by the socket, or reply bytes taken by the client from the socket
// (seen by the accept loop's looks). A trickled request does not count until it is whole, so a
// client cannot hold its slot by sending a byte now and then.
struct Connection {
  explicit Connection(int sock) : fd(sock), moved(Clock::now().time_since_epoch().count()) {}
  void Moved() { MovedAt(Clock::now()); }
  void MovedAt(Clock::time_point when) { moved = when.time_since_epoch().count(); }
  Clock::time_point LastMoved() const { return Clock::time_point(Clock::duration(moved.load())); }
  void Sent(size_t bytes) {
    sent += static_cast<long long>(bytes);
    Moved();
  }

  const int fd;
  std::atomic<Clock::rep> moved;
  std::atomic<long long> sent{0};  // reply bytes the socket took
  std::atomic<bool> replying{false};  // a file's reply is being sent
  // Under g_SlotMutex, for the accept loop:
  bool reclaimed = false;  // shut down to free its slot for a waiting client
  long long drained = 0;   // reply bytes the client had taken from the socket at the last look
};

// The connections being served, each holding one of g_HttpLimits.connections slots. A socket
// leaves the table before it is closed, so the accept loop never shuts down a reused number.
std::mutex g_SlotMutex;
std::vector<std::shared_ptr<Connection>> g_Connections;

// Written when a slot is freed; the accept loop waits on it beside the listening socket. It
// lives as long as the process: a worker may still free its slot after the loop has ended.
int SlotEvent() {
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

void TakeSlot(const std::shared_ptr<Connection>& connection) {
  std::lock_guard lock(g_SlotMutex);
  g_Connections.push_back(connection);
}

void ReleaseSlot(const std::shared_ptr<Connection>& connection) {
  {
    std::lock_guard lock(g_SlotMutex);
    std::erase(g_Connections, connection);
  }
  close(connection->fd);
  uint64_t one = 1;
  ssize_t ignored = write(SlotEvent(), &one, sizeof one);
  (void)ignored;
}

// A full socket buffer takes a steady reader's bytes in bursts that can be seconds apart, so
// send() alone would call it still: the reply also moves while the client drains the socket.
// What the client has taken is what the socket took less what it still holds unsent; sent is
// read first, so a send in between can only make it look smaller, never like a drain. Credited
// at the look: a look always comes before a connection is judged still.
// A reader slower than its receive buffer per second frees that buffer's memory, and so lets
// the kernel reopen its window, only seconds apart (on a 1500-byte link at 4 KiB/s: 1.4 s
// with a 4 KiB buffer, 3.5 s with 8 KiB, about 30 s with Linux's default 128 KiB), and until
// then it looks exactly like a reader that stopped: hence http_read_still, no longer.
void LookForDrain(Connection& connection, Clock::time_point now) {
  const long long sent = connection.sent.load();
  int unsent = 0;
  if (sent == 0 || ioctl(connection.fd, SIOCOUTQ, &unsent) != 0) return;
  const long long drained = sent - unsent;
  if (drained > connection.drained) {
    connection.drained = drained;
    connection.MovedAt(now);
  }
}

// Between two looks while connections are served: a drain counts from the look after it, so a
// reader that stopped is judged still this much late at most.
Clock::duration LookInterval() {
  return std::max<Clock::duration>(g_ServiceTimes.http_still / 10, std::chrono::milliseconds(1));
}

// Under g_SlotMutex: when every connection's drain was looked at last, and the next look due.
Clock::time_point g_LastLook;
Clock::time_point g_NextLook;

// Looks at every connection's drain (under g_SlotMutex).
void LookForDrains(Clock::time_point now) {
  for (const auto& connection : g_Connections) LookForDrain(*connection, now);
  g_LastLook = now;
  g_NextLook = now + LookInterval();
}

// The looks while no client waits, so the first look when one comes compares with a recent
// one: a reader that stopped a while ago is not credited then with what it took before it
// stopped. Returns how long until the next one.
Clock::duration LookWhenDue() {
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(g_SlotMutex);
  if (g_Connections.empty()) return g_ServiceTimes.stop_poll;
  if (now >= g_NextLook) LookForDrains(now);
  return g_NextLook - now;
}

bool SlotsFull() {
  std::lock_guard lock(g_SlotMutex);
  return static_cast<int>(g_Connections.size()) >= std::max(1, g_HttpLimits.connections);
}

// With every slot taken and a client waiting: shuts down the connection that has stood still
// longest once that is http_still or more (http_read_still while a file's reply is sent), so
// its worker ends and the waiting client gets its slot. Replies keep their slots while their
// readers take bytes, even when the socket takes more only in bursts; a silent client, a
// trickled request, a reader that stopped reading and a client that holds its socket after the
// reply do not.
// Returns how long to wait before asking again.
Clock::duration ReclaimStillSlot() {
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(g_SlotMutex);
  auto due = [](const Connection* connection) {
    return connection->LastMoved() + (connection->replying ? g_ServiceTimes.http_read_still
                                                           : g_ServiceTimes.http_still);
  };
  // The one due first; none while one shut down still holds its slot (one at a time: it frees
  // a slot as soon as its worker sees it).
  auto stillest = [&due] {
    Connection* found = nullptr;
    for (const auto& connection : g_Connections) {
      if (connection->reclaimed) return static_cast<Connection*>(nullptr);
      if (!found || due(connection.get()) < due(found)) found = connection.get();
    }
    return found;
  };
  if (now >= g_NextLook) LookForDrains(now);
  Connection* candidate = stillest();
  // Judged on a look of this moment: what its client took since the last look keeps it.
  if (candidate && now >= due(candidate) && g_LastLook != now) {
    LookForDrains(now);
    candidate = stillest();
  }
  if (!candidate) return g_ServiceTimes.stop_poll;
  if (now < due(candidate)) return std::min(due(candidate), g_NextLook) - now;
  shutdown(candidate->fd, SHUT_RDWR);
  candidate->reclaimed = true;
  return g_ServiceTimes.stop_poll;
}

// One reply on a non-blocking socket. It ends when the socket takes nothing for http_send,
// and in any case once the time that sending it at the lowest speed served would take, plus
// http_send, has passed: a reader slow enough holds a slot for a bounded time only.
class ReplySender {
 public:
  ReplySender(Connection& connection, long long size)
      : connection_(connection), moved_(Clock::now()) {
    const long long rate = std::max<long long>(1, g_HttpLimits.min_reply_rate);
    const long long ms = std::min<long long>(size, LLONG_MAX / 1000) * 1000 / rate;
    deadline_ = moved_ + g_ServiceTimes.http_send + std::chrono::milliseconds(ms);
  }

  // False when the reply ended: the client went, stood still too long or the time is over.
  bool Send(std::string_view text, int flags = 0) {
    while (!text.empty()) {
      ssize_t n = send(connection_.fd, text.data(), text.size(), MSG_NOSIGNAL | flags);
      if (n > 0) {
        Moved(static_cast<size_t>(n));
        text.remove_prefix(static_cast<size_t>(n));
      } else if (!(n < 0 && (errno == EINTR || errno == EAGAIN)) || !WaitWritable()) {
        return false;
      }
    }
    return true;
  }

  // Sends size bytes of file. A file that shrinks meanwhile ends the copy early, so the client
  // sees fewer bytes than announced; one that grows is sent up to size.
  void SendFile(int file, long long size) {
    off_t offset = 0;
    while (offset < size) {
      size_t block = static_cast<size_t>(std::min<long long>(size - offset, 1 << 30));
      ssize_t n = sendfile(connection_.fd, file, &offset, block);
      if (n > 0) {
        Moved(static_cast<size_t>(n));
      } else if (!(n < 0 && (errno == EINTR || errno == EAGAIN)) || !WaitWritable()) {
        return;
      }
    }
  }

 private:
  void Moved(size_t bytes) {
    moved_ = Clock::now();
    connection_.Sent(bytes);
  }

  // True when the send should be tried again: the socket is writable, or it is time to try
  // anyway. A full socket buffer wakes its sender only once a third of it is free, which a
  // slow reader takes longer than the send time-out to free, while a send takes what the
  // reader freed at any time.
  bool WaitWritable() {
    const Clock::time_point retry =
        Clock::now() + std::max<Clock::duration>(g_ServiceTimes.http_send / 8,
                                                 std::chrono::milliseconds(1));
    while (true) {
      Clock::time_point limit = std::min(deadline_, moved_ + g_ServiceTimes.http_send);
      const Clock::time_point now = Clock::now();
      if (now >= limit) return false;
      if (now >= retry) return true;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(std::min(limit, retry) - now);
      pollfd p{connection_.fd, POLLOUT, 0};
      int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
      if (ready > 0) return true;  // writable, or an error the next send reports
      if (ready < 0 && errno != EINTR) return false;
    }
  }

  Connection& connection_;
  Clock::time_point moved_;
  Clock::time_point deadline_;
};

void SendPage(Connection& connection, std::string_view page) {
  // Send failures end nothing here; the connection is closed at the end in every case.
  ReplySender(connection, static_cast<long long>(page.size())).Send(page);
}

void reply_not_found(Connection& connection) {
  std::string page = "HTTP/1.1 404 NOT FOUND\r\n";
  page += kServerLine;
  page +=
      "Content-Type: text/html\r\n"
      "\r\n"
      "<HTML><TITLE>Not Found</TITLE>\r\n"
      "<BODY><P>The server could not fulfill\r\n"
      "your request because the resource specified\r\n"
      "is unavailable or nonexistent.\r\n"
      "</BODY></HTML>\r\n";
  SendPage(connection, page);
}

void reply_not_implemented(Connection& connection) {
  std::string page = "HTTP/1.1 501 Method Not Implemented\r\n";
  page += kServerLine;
  page +=
      "Content-Type: text/html\r\n"
      "\r\n"
      "<HTML><HEAD><TITLE>Method Not Implemented\r\n"
      "</TITLE></HEAD>\r\n"
      "<BODY><P>HTTP request method not supported.\r\n"
      "</BODY></HTML>\r\n";
  SendPage(connection, page);
}

std::string OkHeaders(long long size) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  head += kServerLine;
  head += FormatString("Content-Length:  %lld\r\n", size);
  head += "Content-Type: application/octet-stream\r\n\r\n";
  return head;
}

void SendLocalFile(const std::string& path, Connection& connection) {
  UniqueFd file;
  {
    std::lock_guard lock(g_FileOpenMutex);
    // O_NONBLOCK: a FIFO swapped in after the check must not hold the worker in open.
    file.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  }
  struct stat st;
  if (!file || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    reply_not_found(connection);
    return;
  }
  const long long size = static_cast<long long>(st.st_size);
  std::string head = OkHeaders(size);
  ReplySender reply(connection, static_cast<long long>(head.size()) + size);
  // MSG_MORE: the headers wait for the body's first bytes and leave in one segment with them
  // instead of a small segment of their own. Nothing follows an empty file.
  connection.replying = true;
  if (reply.Send(head, size > 0 ? MSG_MORE : 0)) reply.SendFile(file.Get(), size);
  connection.replying = false;
}

bool RefusedExtension(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "exe" || ext == "com" || ext == "bat" || ext == "cmd";
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The URL's local file: its real path, or nullopt when it is missing or not shared.
std::optional<std::string> SharedFile(const std::string& decoded) {
  // The URL is "/" and the path; a default-folder marker stays at the front so it resolves.
  std::string path = decoded.empty() ? std::string() : decoded.substr(1);
  if (!path.empty() && path.back() == '/') path += "index.html";
  if (!path.empty() && path[0] != '$') path = "/" + path;
  PhonePath local = ConvertPhonePath(path);
  VLOG_INFO(kTagClient, "http request GET %s", local.path.c_str());
  std::string resolved;
  if (CheckPhoneFile(local, &resolved) != 0 || resolved.empty()) return std::nullopt;
  return resolved;
}

// Reads until deadline, so a client that trickles bytes is cut off as surely as a silent
// one. With try_first the bytes are taken without waiting when they are there already, as a
// request usually is by the time its connection is served.
HttpLineReader::Source DeadlineSource(int sock, Clock::time_point deadline, bool try_first) {
  return [sock, deadline, try_first](char* buffer, size_t size) -> ssize_t {
    // Checked before any read: a client that never stops sending is cut off too.
    if (try_first && Clock::now() < deadline) {
      ssize_t n = recv(sock, buffer, size, MSG_DONTWAIT);
      if (n >= 0 || (errno != EAGAIN && errno != EINTR)) return n;
    }
    while (true) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return -1;
      pollfd p{sock, POLLIN, 0};
      int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return -1;
      ssize_t n = recv(sock, buffer, size, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return n;
    }
  };
}

// Half-closes and reads what the client still sends before closing: closing with unread
// request bytes would reset the connection and could destroy the reply on its way. A client
// that keeps its socket open after the reply is given http_drain, not more.
void CloseConnection(int sock) {
  shutdown(sock, SHUT_WR);
  // What still comes arrives later, if at all: wait for it first.
  HttpLineReader::Source source =
      DeadlineSource(sock, Clock::now() + g_ServiceTimes.http_drain, false);
  char buffer[4096];
  size_t drained = 0;
  while (drained < 64 * 1024) {
    ssize_t n = source(buffer, sizeof buffer);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
}

void ServeConnection(Connection& connection) {
  const int sock = connection.fd;
  fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
  HttpLineReader reader(
      DeadlineSource(sock, connection.LastMoved() + g_ServiceTimes.http_recv, true));

  std::string line = reader.recv_line();
  if (line.empty()) return;
  HttpRequestLine request = ParseRequestLine(line);
  bool get = SameTextIgnoringCase(request.method, "GET");
  if (!get && !SameTextIgnoringCase(request.method, "POST")) {
    connection.Moved();
    reply_not_implemented(connection);
    CloseConnection(sock);
    return;
  }
  bool servable = get;
  std::string url = request.url;
  if (get) {
    if (size_t query = url.find('?'); query != std::string::npos) {
      servable = false;
      url.resize(query);
    }
  }
  std::optional<std::string> decoded = decode_url(url);
  std::optional<std::string> file = decoded ? SharedFile(*decoded) : std::nullopt;
  struct stat st;
  if (!file || stat(file->c_str(), &st) != 0) {
    reader.DiscardHeaders();
    connection.Moved();
    reply_not_found(connection);
  } else if (!S_ISREG(st.st_mode) || RefusedExtension(decoded.value_or("")) || !servable) {
    // Folders, programs and requests it does not serve get no reply.
  } else {
    reader.DiscardHeaders();
    connection.Moved();
    SendLocalFile(*file, connection);
  }
  CloseConnection(sock);
}

}  // namespace

uint16_t ReadHttpPort() {
  int64_t port = 0;
  DbRead(__func__, [&](DbSession& db) {
    DbStatement row = db.Query("select * from vd_conf");
    if (row.Step()) port = row.Int("httpport");
  });
  return port > 0 && port < 0xFFFF ? static_cast<uint16_t>(port) : HTTP_PORT;
}

int startup(uint16_t port) {
  UniqueFd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return -1;
  // Each connection is closed by the server, which leaves it in TIME_WAIT; without this a
  // restarted service could not bind its port again for a minute.
  int on = 1;
  setsockopt(sock.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (OS_SockListen(port, sock.Get()) != 0) {
    if (port == 0 || port == 0xFFFF) errno = EINVAL;
    return -1;
  }
  return sock.Release();
}

void accept_request(int sock) {
  UniqueFd owner(sock);
  Connection connection(sock);
  ServeConnection(connection);
}

void send_local_file(const std::string& path, int sock) {
  Connection connection(sock);
  fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
  SendLocalFile(path, connection);
}

int HttpOpenConnections() {
  std::lock_guard lock(g_SlotMutex);
  return static_cast<int>(g_Connections.size());
}

int RunHttpServer(uint16_t port) {
  // A client that goes away while its file is sent must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  UniqueFd listener(startup(port));
  if (!listener) {
    const int error = errno;
    VLOG_AS("startup", kTagClient, kLogInfo, "httpServer binding on port %d error......",
            static_cast<int>(port));
    // The service goes on without it; where nobody reads the log, the console says so.
    VLOG_WARNING(kTagClient, "no HTTP file server: port %d cannot be bound: %s.",
                 static_cast<int>(port), std::strerror(error));
    std::fprintf(stderr, "VardelClient: no HTTP file server: port %d cannot be bound: %s.\n",
                 static_cast<int>(port), std::strerror(error));
    std::fflush(stderr);
    return -1;
  }
  VLOG_INFO(kTagClient, "httpServer running on port %d", static_cast<int>(port));
  const int slot_event = SlotEvent();
  // Non-blocking: connections that wait already are taken one after another without a poll
  // each; the poll only waits when none is there.
  fcntl(listener.Get(), F_SETFL, fcntl(listener.Get(), F_GETFL) | O_NONBLOCK);
  while (!g_StopFlag) {
    uint64_t freed = 0;
    while (read(slot_event, &freed, sizeof freed) > 0) {
    }
    Clock::duration wait = g_ServiceTimes.stop_poll;
    pollfd fds[2] = {{listener.Get(), POLLIN, 0}, {slot_event, POLLIN, 0}};
    if (!SlotsFull()) {
      int client = accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client >= 0) {
        auto connection = std::make_shared<Connection>(client);
        TakeSlot(connection);
        auto task = [connection] {
          ServeConnection(*connection);
          ReleaseSlot(connection);
        };
        if (!g_ThreadPool || ThreadPool_Dispatch(g_ThreadPool, task) != 0) ReleaseSlot(connection);
        continue;
      }
    } else if (poll(fds, 1, 0) == 1) {
      // A client waits for a slot: it takes that of a connection standing still, if any.
      wait = std::min(wait, ReclaimStillSlot());
      fds[0].fd = -1;  // known to wait: only a freed slot or the time wakes the loop
    }
    if (fds[0].fd >= 0) wait = std::min(wait, LookWhenDue());
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    poll(fds, 2, static_cast<int>(std::clamp<long long>(ms, 1, 1 << 30)));
  }
  return 0;
}

void StartHttpServer() { RunHttpServer(ReadHttpPort()); }
