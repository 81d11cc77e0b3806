// The HTTP file server: one GET per connection for a file in a shared folder.
#pragma once

#include <cstdint>
#include <string>

inline constexpr uint16_t HTTP_PORT = 15008;

struct HttpLimits {
  // Connections served at once. The server's connections run on the thread pool; beyond this
  // they wait in the listen queue, so HTTP clients cannot take the workers other tasks need.
  int connections = 16;
  // The lowest speed a reply is served at, in bytes per second: a reply ends once the time it
  // takes at this speed, plus the send time-out, has passed. Low enough for audio streamed at
  // 32 kbit/s, read by a player at its own pace, to finish.
  long long min_reply_rate = 4096;
};

inline HttpLimits g_HttpLimits;

// The httpport setting of vd_conf; HTTP_PORT when it is unset or not a port.
uint16_t ReadHttpPort();

// A listening TCP socket on every address and port, or -1.
int startup(uint16_t port);

// The accept loop on port until the stop flag is set: 0 when it ends, -1 when the port cannot
// be bound (logged). StartHttpServer runs it on the httpport setting.
int RunHttpServer(uint16_t port);

// Serves one accepted connection and closes it.
void accept_request(int sock);

// Sends the file at path as a whole reply (headers and bytes) on sock, or the 404 page when
// it does not open; the socket is left open.
void send_local_file(const std::string& path, int sock);

// Connections being served now.
int HttpOpenConnections();

// The HTTP file server task: serves on the httpport setting until the stop flag is set.
void StartHttpServer();
