#include "service/http/http_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "common/socket_timeouts.h"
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

// Connections being served, held to g_HttpLimits.connections.
std::mutex g_SlotMutex;
std::condition_variable g_SlotFreed;
int g_OpenConnections = 0;

void ReleaseSlot() {
  {
    std::lock_guard lock(g_SlotMutex);
    --g_OpenConnections;
  }
  g_SlotFreed.notify_one();
}

// Waits for a free slot; false when the stop flag was set meanwhile. Only the accept loop
// takes slots, so one that is free here is still free when a connection is accepted.
bool WaitForSlot() {
  std::unique_lock lock(g_SlotMutex);
  while (g_OpenConnections >= std::max(1, g_HttpLimits.connections)) {
    if (g_StopFlag) return false;
    g_SlotFreed.wait_for(lock, g_ServiceTimes.stop_poll);
  }
  return true;
}

void TakeSlot() {
  std::lock_guard lock(g_SlotMutex);
  ++g_OpenConnections;
}

void SendText(int sock, std::string_view text) {
  // Send failures end nothing here; the connection is closed at the end in every case.
  OS_SockSend(sock, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
}

void reply_not_found(int sock) {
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
  SendText(sock, page);
}

void reply_not_implemented(int sock) {
  std::string page = "HTTP/1.1 501 Method Not Implemented\r\n";
  page += kServerLine;
  page +=
      "Content-Type: text/html\r\n"
      "\r\n"
      "<HTML><HEAD><TITLE>Method Not Implemented\r\n"
      "</TITLE></HEAD>\r\n"
      "<BODY><P>HTTP request method not supported.\r\n"
      "</BODY></HTML>\r\n";
  SendText(sock, page);
}

void send_ok_headers(int sock, long long size) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  head += kServerLine;
  head += FormatString("Content-Length:  %lld\r\n", size);
  head += "Content-Type: application/octet-stream\r\n\r\n";
  // MSG_MORE: the headers wait for the body's first bytes and leave in one segment with them
  // instead of a small segment of their own. Nothing follows an empty file.
  const int flags = MSG_NOSIGNAL | (size > 0 ? MSG_MORE : 0);
  for (size_t done = 0; done < head.size();) {
    ssize_t n = send(sock, head.data() + done, head.size() - done, flags);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Sends size bytes of file. A file that shrinks meanwhile ends the copy early, so the client
// sees fewer bytes than announced; one that grows is sent up to size.
void copy_file_to_socket(int file, int sock, long long size) {
  off_t offset = 0;
  while (offset < size) {
    size_t block = static_cast<size_t>(std::min<long long>(size - offset, 1 << 30));
    ssize_t n = sendfile(sock, file, &offset, block);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

void send_local_file(const std::string& path, int sock) {
  UniqueFd file;
  {
    std::lock_guard lock(g_FileOpenMutex);
    // O_NONBLOCK: a FIFO swapped in after the check must not hold the worker in open.
    file.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  }
  struct stat st;
  if (!file || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    reply_not_found(sock);
    return;
  }
  send_ok_headers(sock, static_cast<long long>(st.st_size));
  copy_file_to_socket(file.Get(), sock, static_cast<long long>(st.st_size));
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

// Reads with one deadline for the whole request, so a client that trickles bytes is cut off
// as surely as a silent one. With try_first the bytes are taken without waiting when they are
// there already, as a request usually is by the time its connection is served.
HttpLineReader::Source DeadlineSource(int sock, Clock::time_point deadline, bool try_first) {
  return [sock, deadline, try_first](char* buffer, size_t size) -> ssize_t {
    // Checked before any read: a client that never stops sending is cut off too.
    if (try_first && Clock::now() < deadline) {
      ssize_t n = recv(sock, buffer, size, MSG_DONTWAIT);
      if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return n;
    }
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return -1;
      pollfd p{sock, POLLIN, 0};
      int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return -1;
      ssize_t n = recv(sock, buffer, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  };
}

// Half-closes and reads what the client still sends before closing: closing with unread
// request bytes would reset the connection and could destroy the reply on its way.
void CloseConnection(int sock, Clock::time_point deadline) {
  shutdown(sock, SHUT_WR);
  // What still comes arrives later, if at all: wait for it first.
  HttpLineReader::Source source = DeadlineSource(sock, deadline, false);
  char buffer[4096];
  size_t drained = 0;
  while (drained < 64 * 1024) {
    ssize_t n = source(buffer, sizeof buffer);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
}

void ServeConnection(int sock) {
  const Clock::time_point deadline = Clock::now() + g_ServiceTimes.http_recv;
  SetSocketTimeouts(sock, g_ServiceTimes.http_send, g_ServiceTimes.http_recv);
  HttpLineReader reader(DeadlineSource(sock, deadline, true));

  std::string line = reader.recv_line();
  if (line.empty()) return;
  HttpRequestLine request = ParseRequestLine(line);
  bool get = SameTextIgnoringCase(request.method, "GET");
  if (!get && !SameTextIgnoringCase(request.method, "POST")) {
    reply_not_implemented(sock);
    CloseConnection(sock, deadline);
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
    reply_not_found(sock);
  } else if (!S_ISREG(st.st_mode) || RefusedExtension(decoded.value_or("")) || !servable) {
    // Folders, programs and requests it does not serve get no reply.
  } else {
    reader.DiscardHeaders();
    send_local_file(*file, sock);
  }
  CloseConnection(sock, deadline);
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
  if (OS_SockListen(port, sock.Get()) != 0) return -1;
  return sock.Release();
}

void accept_request(int sock) {
  UniqueFd owner(sock);
  ServeConnection(sock);
}

int HttpOpenConnections() {
  std::lock_guard lock(g_SlotMutex);
  return g_OpenConnections;
}

int RunHttpServer(uint16_t port) {
  // A client that goes away while its file is sent must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  UniqueFd listener(startup(port));
  if (!listener) {
    VLOG_AS("startup", kTagClient, kLogInfo, "httpServer binding on port %d error......",
            static_cast<int>(port));
    return -1;
  }
  VLOG_INFO(kTagClient, "httpServer running on port %d", static_cast<int>(port));
  const int poll_ms = static_cast<int>(std::max<long long>(1, g_ServiceTimes.stop_poll.count()));
  // Non-blocking: connections that wait already are taken one after another without a poll
  // each; the poll only waits when none is there.
  fcntl(listener.Get(), F_SETFL, fcntl(listener.Get(), F_GETFL) | O_NONBLOCK);
  while (!g_StopFlag) {
    if (!WaitForSlot()) break;
    // Accepted sockets block again: accept4 does not pass on O_NONBLOCK.
    int client = accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      pollfd p{listener.Get(), POLLIN, 0};
      poll(&p, 1, poll_ms);
      continue;
    }
    TakeSlot();
    auto task = [client] {
      accept_request(client);
      ReleaseSlot();
    };
    if (!g_ThreadPool || ThreadPool_Dispatch(g_ThreadPool, task) != 0) {
      close(client);
      ReleaseSlot();
    }
  }
  return 0;
}

void StartHttpServer() { RunHttpServer(ReadHttpPort()); }
