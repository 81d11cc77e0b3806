// Steady HTTP readers for bench/http_slots_bench.sh: COUNT connections each ask for a large file
// and read it at RATE KiB/s, in small pieces on a fixed schedule, for SECONDS; with "--waiter
// PATH" one more client asks for PATH once all of them read, while they read. Then every reader
// stops reading (keeping its socket) and the waiter's time to its whole answer from that moment
// is taken. Prints one line of key=value figures:
//   cut        readers whose connection the server ended while they read (RATE * SECONDS must
//              stay below the file's size)
//   kib_s      the median reader's rate in KiB/s while reading
//   answered   whether the waiter had its whole answer before the readers stopped
//   after_stop seconds from the stop to the waiter's whole answer (60 when it got none)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    perror("connect");
    exit(1);
  }
  return fd;
}

void SendRequest(int fd, const std::string& path) {
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: pc\r\n\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    perror("send");
    exit(1);
  }
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The waiter's answer: reads what has come, true once the server ended the connection.
bool WaiterDone(int fd, std::string& answer) {
  char buffer[4096];
  while (true) {
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      answer.append(buffer, static_cast<size_t>(n));
      continue;
    }
    return n == 0 || (errno != EAGAIN && errno != EINTR);
  }
}

bool WholeAnswer(const std::string& answer) {
  return answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && answer.find("\r\n\r\n") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: %s PORT PATH COUNT RATE_KIB SECONDS [--waiter PATH]\n", argv[0]);
    return 2;
  }
  const int port = atoi(argv[1]);
  const std::string path = argv[2];
  const int count = atoi(argv[3]);
  const double rate = atof(argv[4]) * 1024;
  const double seconds = atof(argv[5]);
  const std::string waiter_path = argc >= 8 && strcmp(argv[6], "--waiter") == 0 ? argv[7] : "";

  struct Reader {
    int fd;
    size_t got = 0;
    bool cut = false;
  };
  std::vector<Reader> readers;
  for (int i = 0; i < count; ++i) {
    readers.push_back({Connect(port)});
    SendRequest(readers.back().fd, path);
  }
  // Every reader is served (its first bytes came) before the waiter asks.
  for (Reader& r : readers) {
    pollfd p{r.fd, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) {
      fprintf(stderr, "a reader got no answer\n");
      return 1;
    }
  }
  int waiter = -1;
  std::string answer;
  if (!waiter_path.empty()) {
    waiter = Connect(port);
    SendRequest(waiter, waiter_path);
  }

  // Each reader takes at most what its rate allows so far, in pieces of up to 16 KiB, every
  // 10 ms: a steady reader, never a burst after a pause.
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(seconds));
  std::vector<char> buffer(16 * 1024);
  bool answered = false;
  for (Clock::time_point tick = start; tick < end; tick += std::chrono::milliseconds(10)) {
    std::this_thread::sleep_until(tick);
    const double allowed = rate * Seconds(Clock::now() - start);
    for (Reader& r : readers) {
      // The server's end shows at once, though the reader has not read up to it.
      pollfd p{r.fd, POLLRDHUP, 0};
      bool ended = r.cut || poll(&p, 1, 0) == 1;
      while (!ended && r.got + buffer.size() <= allowed) {
        ssize_t n = recv(r.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0) {
          r.got += static_cast<size_t>(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          ended = true;
        } else {
          break;
        }
      }
      if (ended && !r.cut) {
        r.cut = true;
        fprintf(stderr, "reader %zu cut after %.1f s, %zu bytes read\n", &r - readers.data(),
                Seconds(Clock::now() - start), r.got);
      }
    }
    if (waiter >= 0 && !answered && WaiterDone(waiter, answer)) answered = WholeAnswer(answer);
  }
  const double read_seconds = Seconds(Clock::now() - start);

  // The readers stand still now; the waiter should get a slot soon.
  const Clock::time_point stop = Clock::now();
  double after_stop = answered ? 0 : 60;
  if (waiter >= 0 && !answered) {
    while (Clock::now() < stop + std::chrono::seconds(60)) {
      pollfd p{waiter, POLLIN, 0};
      poll(&p, 1, 100);
      if (WaiterDone(waiter, answer)) {
        if (WholeAnswer(answer)) after_stop = Seconds(Clock::now() - stop);
        break;
      }
    }
  }

  int cut = 0;
  std::vector<double> rates;
  for (const Reader& r : readers) {
    cut += r.cut;
    rates.push_back(static_cast<double>(r.got) / 1024 / read_seconds);
    close(r.fd);
  }
  std::sort(rates.begin(), rates.end());
  printf("cut=%d kib_s=%.0f answered=%d after_stop=%.3f\n", cut, rates[rates.size() / 2],
         answered ? 1 : 0, waiter >= 0 ? after_stop : 0.0);
  if (waiter >= 0) close(waiter);
  return 0;
}
