/*
 * The current server is looked up, connected to and given time-outs before sock receives the
 * descriptor, which the caller then owns and closes.
 */
#include "service/relay/server_connection.h"

#include <sys/socket.h>

#include "common/socket_timeouts.h"
#include "service/state/service_times.h"
#include "service/session/server_protocol.h"
#include "service/session/session_state.h"
#include "service/transport/sock_util.h"

int ConnectCurrentServer(int& sock) {
  sock = -1;
  ServerEntry server = GetCurrentServer();
  if (server.port == 0xFFFF) return -1;
  auto address = getConnAddr(server.host, server.port);
  if (!address) return -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Both failures share one close, since fd is open by now and has no other owner.
  if (ConnectWithin(fd, *address, g_ServiceTimes.server_connect) != 0 ||
      SetSocketTimeouts(fd, g_ServiceTimes.server_send, g_ServiceTimes.server_recv) != 0) {
    OS_SockClose(fd);
    return -1;
  }
  sock = fd;
  return 0;
}
