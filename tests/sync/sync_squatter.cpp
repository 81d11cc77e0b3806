// A squatter on the sync port that speaks the pair's handshake with a key of its own guess:
//   sync_squatter ADDRESS PORT GUESSED_KEY REPORT
// For each connection it appends to REPORT one line: what the client sent (its TLS records, as
// read from the bytes) and whether the handshake got through.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "sync/sync_channel.h"
#include "tests/sync/tls_records.h"
#include "tests/sync/tls_wire.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string report = argv[4];
  std::unique_ptr<SyncServerKey> guess = SyncServerKey::Make(argv[3]);
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(argv[2])));
  inet_pton(AF_INET, argv[1], &address.sin_addr);
  if (!guess || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 8) != 0) {
    std::perror("sync_squatter");
    return 1;
  }
  for (;;) {
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    std::string err;
    bool through = false;
    std::thread server([&, fd = pair[0]] {
      std::unique_ptr<SyncChannel> channel = SyncChannel::Server(UniqueFd(fd), *guess);
      through = channel && CompleteHandshake(*channel, std::chrono::steady_clock::now() +
                                                           std::chrono::seconds(30), err);
      // Had the guess been right, it would read on; it is closed either way.
    });
    std::string from_client, to_client;
    CarryAndRecord(client, pair[1], from_client, to_client);
    server.join();
    std::string records;
    for (const std::string& r : TlsRecords(from_client)) records += (records.empty() ? "" : " ") + r;
    std::ofstream(report, std::ios::app)
        << "client sent: " << records << "; handshake: " << (through ? "through" : err) << "\n";
  }
}
