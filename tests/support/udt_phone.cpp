/*
 * Plays a phone that punches the PC's UDP port and then runs a UDT channel from the same local
 * port. Raw datagrams go through udp_; Connect hands UDT a duplicate of that socket, and from then
 * on Send and Receive carry whole messages through udt_. ReceiveDatagram therefore belongs before
 * Connect. The flood functions build many such phones and use only the raw datagram half, leaving
 * each rendezvous unfinished.
 */
#include "tests/support/udt_phone.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <udt/udt.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "tests/support/loopback.h"

UdtPhone::UdtPhone(uint32_t own_address) : address_(own_address) {
  UDT::startup();
  udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  a.sin_addr.s_addr = htonl(own_address);
  bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // Port 0 let the kernel choose, so the real port is read back; Punch has to state it in its
  // body.
  socklen_t size = sizeof a;
  getsockname(udp_, reinterpret_cast<sockaddr*>(&a), &size);
  port_ = ntohs(a.sin_port);
}

UdtPhone::~UdtPhone() {
  Close();
  if (udp_ >= 0) close(udp_);
}

void UdtPhone::SendDatagram(uint16_t pc_port, const std::vector<uint8_t>& bytes) {
  sockaddr_in to = Loopback(pc_port);
  sendto(udp_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

std::optional<std::vector<uint8_t>> UdtPhone::ReceiveDatagram(std::chrono::milliseconds timeout) {
  // Splits milliseconds into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. The
  // timeout must be above zero, because SO_RCVTIMEO takes zero as no limit.
  timeval tv{static_cast<time_t>(timeout.count() / 1000),
             static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  setsockopt(udp_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::vector<uint8_t> d(2048);
  const ssize_t got = recv(udp_, d.data(), d.size(), 0);
  if (got < 0) return std::nullopt;
  d.resize(static_cast<size_t>(got));
  return d;
}

bool UdtPhone::PunchUntilAnswered(uint16_t pc_port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool answered = false;
  // Punches at least once, and the last pass may overrun the deadline by up to 200 ms. Any
  // datagram counts as the answer, whatever it holds.
  do {
    Punch(pc_port);
    answered = ReceiveDatagram(std::chrono::milliseconds(200)).has_value();
  } while (!answered && std::chrono::steady_clock::now() < deadline);
  return answered;
}

std::vector<std::unique_ptr<UdtPhone>> UdtPhone::PunchFlood(uint16_t pc_port, uint32_t address,
                                                            int count) {
  std::vector<std::unique_ptr<UdtPhone>> phones;
  for (int i = 0; i < count; ++i) {
    // Each phone binds a port of its own, so the PC sees one address with many ports. The caller
    // keeps the sockets open by holding the returned vector.
    phones.push_back(std::make_unique<UdtPhone>(address));
    phones.back()->Punch(pc_port);
    for (int j = 0; j < 3; ++j) phones.back()->SendDatagram(pc_port, std::vector<uint8_t>(64, 0));
  }
  return phones;
}

std::vector<std::unique_ptr<UdtPhone>> UdtPhone::PayingFlood(
    uint16_t pc_port, const std::vector<uint32_t>& addresses) {
  std::vector<std::unique_ptr<UdtPhone>> phones;
  for (uint32_t address : addresses) {
    phones.push_back(std::make_unique<UdtPhone>(address));
    UdtPhone& phone = *phones.back();
    phone.Punch(pc_port);
    // The result is ignored: a phone that hears nothing within a second still sends its
    // handshakes.
    phone.ReceiveDatagram(std::chrono::seconds(1));
    for (int j = 0; j < 3; ++j) phone.SendDatagram(pc_port, std::vector<uint8_t>(64, 0));
  }
  return phones;
}

size_t UdtPhone::ForgedSources(uint16_t pc_port, double per_second,
                               std::chrono::milliseconds duration, uint8_t second_octet,
                               bool hostile) {
  // The seed comes from the arguments alone, so a repeated call sends the same random bytes.
  std::mt19937 random(static_cast<uint32_t>(pc_port) * 7919u + second_octet);
  auto bytes = [&random](size_t size) {
    std::vector<uint8_t> b(size);
    for (uint8_t& x : b) x = static_cast<uint8_t>(random());
    return b;
  };
  std::vector<std::unique_ptr<UdtPhone>> sources;
  const auto start = std::chrono::steady_clock::now();
  const auto step = std::chrono::duration<double>(1.0 / per_second);
  for (size_t n = 0;; ++n) {
    // Due times count from the start, not from the previous step, so delays do not add up: at 200
    // a second, source 100 is due after 500 ms.
    const auto at = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(n * step);
    if (at - start >= duration) return n;
    std::this_thread::sleep_until(at);
    const uint32_t address = 0x7F000000u | uint32_t{second_octet} << 16 |
                             static_cast<uint32_t>(1 + n / 250 % 250) << 8 |
                             static_cast<uint32_t>(1 + n % 250);
    auto source = std::make_unique<UdtPhone>(address);
    source->Punch(pc_port);
    for (int j = 0; j < 3; ++j) source->SendDatagram(pc_port, std::vector<uint8_t>(64, 0));
    sources.push_back(std::move(source));
    // The oldest are let go: a long flood would run out of descriptors.
    if (sources.size() > 2048) sources.erase(sources.begin(), sources.begin() + 1024);
    // A few steps later its rendezvous has a socket of its own that these reach.
    if (hostile && sources.size() > 4) {
      // This is the source made four steps before the newest one.
      UdtPhone* earlier = sources[sources.size() - 5].get();
      for (int j = 0; j < 8; ++j) {
        // Even rounds send 64 bytes, odd ones 1 to 1500, so no datagram is empty.
        std::vector<uint8_t> d = bytes(j % 2 == 0 ? 64 : 1 + random() % 1500);
        if (j % 2 == 0) {
          d[0] = 0x80;  // a control packet, type 0: a handshake with random fields
          d[1] = 0;
        }
        earlier->SendDatagram(pc_port, d);
      }
    }
  }
}

void UdtPhone::Punch(uint16_t pc_port) {
  // length 32, mark 412, type 3, origin 0, address A/port A, address B/port B, 12 bytes.
  std::vector<uint8_t> d(32, 0);
  // Fields are big-endian: 01 9c is 412, and port 40000 goes out as 9c 40. Address B, port B and
  // the last 12 bytes stay zero.
  d[1] = 32;
  d[2] = 0x01;
  d[3] = 0x9c;
  d[5] = 3;
  d[8] = static_cast<uint8_t>(address_ >> 24), d[9] = static_cast<uint8_t>(address_ >> 16);
  d[10] = static_cast<uint8_t>(address_ >> 8), d[11] = static_cast<uint8_t>(address_);
  d[12] = static_cast<uint8_t>(port_ >> 8), d[13] = static_cast<uint8_t>(port_);
  SendDatagram(pc_port, d);
}

// In rendezvous mode both ends connect and neither listens, so the PC must be connecting to this
// port at the same time. UDT gets a duplicate descriptor because it closes the one it is given,
// while udp_ stays for the destructor to close.
bool UdtPhone::Connect(uint16_t pc_port) {
  udt_ = UDT::socket(AF_INET, SOCK_DGRAM, 0);
  bool on = true, off = false;
  UDT::setsockopt(udt_, 0, UDT_RENDEZVOUS, &on, sizeof on);
  UDT::setsockopt(udt_, 0, UDT_REUSEADDR, &off, sizeof off);
  // UDT takes the socket over and closes it with the channel.
  if (UDT::bind2(udt_, dup(udp_)) == UDT::ERROR) return false;
  sockaddr_in to = Loopback(pc_port);
  return UDT::connect(udt_, reinterpret_cast<sockaddr*>(&to), sizeof to) != UDT::ERROR;
}

bool UdtPhone::Send(const std::vector<uint8_t>& message) {
  // A time to live of -1 means the message does not expire, and true asks for delivery in order.
  return UDT::sendmsg(udt_, reinterpret_cast<const char*>(message.data()),
                      static_cast<int>(message.size()), -1, true) ==
         static_cast<int>(message.size());
}

std::optional<std::vector<uint8_t>> UdtPhone::Receive() {
  // Larger than the 65535 bytes a frame's 16-bit length can state, so a whole frame fits; UDT
  // drops what exceeds the buffer.
  std::vector<uint8_t> m(70000);
  const int got = UDT::recvmsg(udt_, reinterpret_cast<char*>(m.data()), static_cast<int>(m.size()));
  if (got < 0) return std::nullopt;
  m.resize(static_cast<size_t>(got));
  return m;
}

void UdtPhone::Close() {
  if (udt_ >= 0) UDT::close(udt_);
  // Resetting the handle makes a second Close, such as the destructor's, do nothing.
  udt_ = -1;
}
