// A wire between the two ends of a connection that writes down what each end sent.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>

#include "common/unique_fd.h"

// Carries bytes between a and b until both have closed their sending sides; then closes both.
inline void CarryAndRecord(int a, int b, std::string& a_sent, std::string& b_sent) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  std::string* logs[2] = {&a_sent, &b_sent};
  const int sinks[2] = {b, a};
  char buffer[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        logs[i]->append(buffer, static_cast<size_t>(n));
        // A side that already closed takes nothing more.
        for (ssize_t at = 0, sent; at < n; at += sent)
          if ((sent = send(sinks[i], buffer + at, size_t(n - at), MSG_NOSIGNAL)) <= 0) break;
        continue;
      }
      shutdown(sinks[i], SHUT_WR);
      fds[i].fd = -1;
    }
  }
  close(a);
  close(b);
}

// Two socket pairs joined by a thread that records: Client() and Server() are the ends.
class Wire {
 public:
  Wire() {
    int client[2], server[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, client);
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, server);
    client_end_.Reset(client[0]);
    server_end_.Reset(server[0]);
    thread_ = std::thread(
        [this, a = client[1], b = server[1]] { CarryAndRecord(a, b, to_server_, to_client_); });
  }
  ~Wire() {
    if (thread_.joinable()) thread_.join();
  }
  UniqueFd Client() { return std::move(client_end_); }
  UniqueFd Server() { return std::move(server_end_); }
  // What each end sent (to the server, to the client), once both closed.
  std::pair<std::string, std::string> Sent() {
    thread_.join();
    return {to_server_, to_client_};
  }

 private:
  UniqueFd client_end_, server_end_;
  std::string to_server_, to_client_;
  std::thread thread_;
};
