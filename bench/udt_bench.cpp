// The phone side of the UDT benchmark: stands in for the P2P server on a fixed loopback port to
// learn the PC's public port from a heartbeat, then punches it, opens the UDT channel as
// tests/support/udt_phone does, logs in and downloads. Built and run by bench/udt_bench.sh;
// never a test.
//
//   udt_bench download P2P_PORT ACCOUNT PASSWORD PATH   one download, prints MiB/s
//   udt_bench peers P2P_PORT ACCOUNT PASSWORD MAX HOLD_FILE
//       opens logged-in channels one after another until one fails or MAX are open, printing
//       the count after each; then keeps them until HOLD_FILE is removed
//   udt_bench flood P2P_PORT ACCOUNT PASSWORD SOURCES same|other
//       SOURCES forged sources (on the phone's own address, or one address each) pay for a
//       rendezvous and never answer it; then a phone punches until answered and opens its
//       channel, trying again when its rendezvous fails. Prints the seconds from the end of the
//       flood until it has logged in, the flood's own seconds and the phone's tries
//   udt_bench sustained P2P_PORT ACCOUNT PASSWORD RATE SECONDS OCTET plain|hostile
//       RATE forged sources a second for SECONDS from 127.OCTET.x.y, each paying for a
//       rendezvous it never answers (hostile: then sending random and handshake-shaped
//       datagrams to it); then a phone of another address as above. Prints the same three
//       figures; exit 3 when the phone got no channel (a wedged port)
#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <udt/udt.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/support/phone_transfer_client.h"
#include "tests/support/udt_phone.h"

namespace {

using Clock = std::chrono::steady_clock;

// The PC's public port: the source port of the next heartbeat (length 214, mark 412, type 5).
int HeartbeatSource(uint16_t p2p_port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = Loopback(p2p_port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  uint8_t b[2048];
  for (;;) {
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t got = recvfrom(fd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (got < 0) {
      close(fd);
      return -1;
    }
    if (got == 214 && b[2] == 0x01 && b[3] == 0x9c && b[5] == 5) {
      close(fd);
      return ntohs(from.sin_port);
    }
  }
}

bool LogIn(UdtPhone& phone, const char* account, const char* password);

bool Open(UdtPhone& phone, uint16_t pc_port, const char* account, const char* password) {
  phone.Punch(pc_port);
  if (!phone.Connect(pc_port)) {
    std::fprintf(stderr, "udt_bench: no UDT channel (%s)\n", UDT::getlasterror().getErrorMessage());
    return false;
  }
  return LogIn(phone, account, password);
}

bool LogIn(UdtPhone& phone, const char* account, const char* password) {
  if (!phone.Send(MakeFrame(0x0008, 0, phone::DeviceLoginBody(account, password)))) return false;
  auto login = phone.Receive();
  if (login && login->size() == 12 && phone::Be16(*login, 2) == 0x0008 &&
      phone::Be16(*login, 8) == 0)
    return true;
  std::fprintf(stderr, "udt_bench: login %s\n", login ? "refused" : "got no answer");
  return false;
}

int Download(uint16_t pc_port, const char* account, const char* password, const char* path) {
  UdtPhone phone;
  if (!Open(phone, pc_port, account, password)) {
    std::fprintf(stderr, "udt_bench: channel or login failed\n");
    return 1;
  }
  if (!phone.Send(MakeFrame(0x0004, 2, phone::DownloadBody(path)))) return 1;
  auto offer = phone::ReadOffer(phone.Receive(), 2);
  if (!offer || offer->opcode != 0x1004) {
    std::fprintf(stderr, "udt_bench: no offer\n");
    return 1;
  }
  const auto start = Clock::now();
  if (!phone.Send(MakeFrame(0x0005, 2, phone::AllowBody(0)))) return 1;
  uint64_t got = 0;
  char status = 0;
  for (;;) {
    auto frame = phone.Receive();
    if (!frame) break;
    const uint16_t opcode = phone::Be16(*frame, 2);
    if (opcode == 0x1003) {
      status = static_cast<char>((*frame)[8]);
      break;
    }
    if (opcode == 0x1002) got += frame->size() - 20;
  }
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (status != '0' || got != offer->size) {
    std::fprintf(stderr, "udt_bench: download ended with status %d after %llu of %u bytes\n",
                 status, static_cast<unsigned long long>(got), offer->size);
    return 1;
  }
  std::printf("%.1f\n", got / s / 1048576);
  return 0;
}

int Peers(uint16_t pc_port, const char* account, const char* password, int max,
          const char* hold_file) {
  std::vector<std::unique_ptr<UdtPhone>> phones;
  while (static_cast<int>(phones.size()) < max) {
    auto phone = std::make_unique<UdtPhone>();
    if (!Open(*phone, pc_port, account, password)) break;
    phones.push_back(std::move(phone));
    std::printf("%zu\n", phones.size());
    std::fflush(stdout);
  }
  std::printf("held %zu\n", phones.size());
  std::fflush(stdout);
  struct stat st;
  while (stat(hold_file, &st) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return 0;
}

int Flood(uint16_t pc_port, const char* account, const char* password, int sources, bool same) {
  const uint32_t phones_address = LoopbackHost(1);
  std::vector<uint32_t> addresses;
  for (int i = 0; i < sources; ++i)
    addresses.push_back(same ? phones_address : 0x7F000000u | (1u + i / 200) << 8 | (1u + i % 200));
  const auto flood_start = Clock::now();
  const auto forged = UdtPhone::PayingFlood(pc_port, addresses);
  const auto start = Clock::now();
  for (int tries = 1; tries <= 3; ++tries) {
    UdtPhone phone(phones_address);
    if (!phone.PunchUntilAnswered(pc_port, std::chrono::seconds(40)) || !phone.Connect(pc_port))
      continue;
    if (!LogIn(phone, account, password)) return 1;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    std::printf("%.2f %.2f %d\n", seconds(Clock::now() - start), seconds(start - flood_start),
                tries);
    return 0;
  }
  std::fprintf(stderr, "udt_bench: the phone got no channel in three tries\n");
  return 1;
}

int Sustained(uint16_t pc_port, const char* account, const char* password, double rate,
              int seconds, int octet, bool hostile) {
  // One socket per source, all open until the flood's end.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  const auto flood_start = Clock::now();
  UdtPhone::ForgedSources(pc_port, rate, std::chrono::seconds(seconds),
                          static_cast<uint8_t>(octet), hostile);
  const auto start = Clock::now();
  for (int tries = 1; tries <= 3; ++tries) {
    UdtPhone phone(LoopbackHost(1));
    if (!phone.PunchUntilAnswered(pc_port, std::chrono::seconds(20)) || !phone.Connect(pc_port))
      continue;
    if (!LogIn(phone, account, password)) return 1;
    const auto secs = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    std::printf("%.2f %.2f %d\n", secs(Clock::now() - start), secs(start - flood_start), tries);
    return 0;
  }
  std::fprintf(stderr, "udt_bench: the phone got no channel in three tries\n");
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: udt_bench download|peers|flood P2P_PORT ACCOUNT PASSWORD ...\n");
    return 2;
  }
  const std::string mode = argv[1];
  const int pc_port = HeartbeatSource(static_cast<uint16_t>(std::atoi(argv[2])));
  if (pc_port < 0) {
    std::fprintf(stderr, "udt_bench: no heartbeat\n");
    return 1;
  }
  if (mode == "download") return Download(static_cast<uint16_t>(pc_port), argv[3], argv[4], argv[5]);
  if (mode == "flood" && argc > 6)
    return Flood(static_cast<uint16_t>(pc_port), argv[3], argv[4], std::atoi(argv[5]),
                 std::string(argv[6]) == "same");
  if (mode == "sustained" && argc > 8)
    return Sustained(static_cast<uint16_t>(pc_port), argv[3], argv[4], std::atof(argv[5]),
                     std::atoi(argv[6]), std::atoi(argv[7]), std::string(argv[8]) == "hostile");
  if (mode == "peers" && argc > 6)
    return Peers(static_cast<uint16_t>(pc_port), argv[3], argv[4], std::atoi(argv[5]), argv[6]);
  return 2;
}
