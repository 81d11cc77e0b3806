// VardelClient as a whole, reached by a phone outside the LAN over a punched UDT channel: the
// service heartbeats the stand-in P2P server, the phone punches the port the server saw and
// opens the channel, then logs in, lists and downloads.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <iostream>
#include <memory>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fake_p2p_server.h"
#include "tests/support/loopback.h"
#include "tests/support/tcp_client.h"
#include "tests/support/transfer_service_tree.h"
#include "tests/support/udt_phone.h"

using namespace std::chrono_literals;
using phone::Be16;
using phone::Be32;
using phone::Bytes;

namespace {

class P2PProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VARDEL_TIMES", times_.c_str(), 1);
    service_.Tree().Sql("update vd_conf set p2phost = '127.0.0.1', p2pport = " +
                        std::to_string(server_.Port()) + ";");
    ASSERT_TRUE(service_.Start()) << service_.Log();
    auto heartbeat = server_.WaitHeartbeat(30s);
    ASSERT_TRUE(heartbeat) << service_.Log();
    heartbeat_ = *heartbeat;
  }
  void TearDown() override {
    EXPECT_TRUE(service_.Stop()) << service_.Log();
    unsetenv("VARDEL_TIMES");
  }

  // The phone's device login over its channel, answered with success.
  void LogIn(UdtPhone& phone) {
    ASSERT_TRUE(phone.Send(MakeFrame(0x0008, 0, phone::DeviceLoginBody(
                                                    TransferServiceTree::kAccount,
                                                    TransferServiceTree::kPassword))));
    auto login = phone.Receive();
    ASSERT_TRUE(login) << service_.Log();
    ASSERT_EQ(login->size(), 12u);
    EXPECT_EQ(Be16(*login, 2), 0x0008);
    EXPECT_EQ(Be16(*login, 8), 0);
  }

  std::string times_ = "p2p_heartbeat_ms=100,p2p_socket_ms=100,stop_poll_ms=50";
  FakeP2PServer server_;
  TransferServiceTree service_;
  FakeP2PServer::Heartbeat heartbeat_;
};

TEST_F(P2PProcessTest, PhoneOverUdtLogsInListsAndDownloadsByteExact) {
  // The heartbeat names the stored account.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(heartbeat_.bytes.data() + 86)),
            TransferServiceTree::kAccount);

  const Bytes file = PatternBytes(64u << 20, 3);
  WriteBytes(service_.Share("big.bin"), file);

  UdtPhone phone;
  phone.Punch(heartbeat_.source_port);
  ASSERT_TRUE(phone.Connect(heartbeat_.source_port));
  auto next = [&] { return phone.Receive(); };

  ASSERT_NO_FATAL_FAILURE(LogIn(phone));

  ASSERT_TRUE(phone.Send(MakeFrame(0x2003, 1, phone::ListBody(service_.Share(), true))));
  auto listing = phone::ReadListing(next, false);
  ASSERT_TRUE(listing) << service_.Log();
  ASSERT_EQ(listing->lines.size(), 1u);
  EXPECT_NE(listing->lines[0].find("big.bin"), std::string::npos);

  ASSERT_TRUE(phone.Send(MakeFrame(0x0004, 2, phone::DownloadBody(service_.Share("big.bin")))));
  auto offer = phone::ReadOffer(next(), 2);
  ASSERT_TRUE(offer) << service_.Log();
  EXPECT_EQ(offer->size, file.size());
  ASSERT_TRUE(phone.Send(MakeFrame(0x0005, 2, phone::AllowBody(0))));
  Bytes data;
  data.reserve(file.size());
  char status = 0;
  for (;;) {
    auto frame = next();
    ASSERT_TRUE(frame) << service_.Log();
    ASSERT_EQ(Be16(*frame, 0), frame->size());
    ASSERT_EQ(Be32(*frame, 4), 2u);
    if (Be16(*frame, 2) == 0x1003) {
      status = static_cast<char>((*frame)[8]);
      break;
    }
    ASSERT_EQ(Be16(*frame, 2), 0x1002);
    data.insert(data.end(), frame->begin() + 20, frame->end());
  }
  EXPECT_EQ(status, '0');
  EXPECT_TRUE(data == file);
}

TEST_F(P2PProcessTest, ServerPunchGoesThreeTimesToThePhoneAndThreeBackToTheServer) {
  UdtPhone phone;
  // length 32, mark 412, type 3, origin 1, A = the phone, B = 127.0.0.1:4000, 12 bytes.
  Bytes punch = {0, 32, 0x01, 0x9c, 0, 3, 0, 1, 127, 0, 0, 1,
                 static_cast<uint8_t>(phone.Port() >> 8), static_cast<uint8_t>(phone.Port()),
                 127, 0, 0, 1, 0x0f, 0xa0};
  punch.resize(32, 0x5A);
  server_.SendTo(heartbeat_.source_port, punch);
  for (int i = 0; i < 3; ++i) {
    auto d = phone.ReceiveDatagram(10s);
    ASSERT_TRUE(d) << service_.Log();
    ASSERT_EQ(d->size(), 32u);
    EXPECT_EQ(Bytes(d->begin() + 8, d->begin() + 14), (Bytes{127, 0, 0, 1, 0x0f, 0xa0}));
  }
  ASSERT_TRUE(WaitFor([&] { return server_.OtherDatagrams() >= 3; }, 10s));
  EXPECT_EQ(server_.OtherDatagrams(), 3u);
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(P2PProcessTest, AForgedPunchBringsBackAtMostThreeTimesItsBytes) {
  // The punch's source stands for a victim that never sent it and never answers.
  UdtPhone victim(LoopbackHost(77));
  victim.Punch(heartbeat_.source_port);
  const std::string forgotten =
      "127.0.0.77:" + std::to_string(victim.Port()) + " never answered";
  EXPECT_TRUE(WaitFor([&] { return service_.Log().find(forgotten) != std::string::npos; }, 40s));
  size_t out = 0, datagrams = 0;
  while (auto d = victim.ReceiveDatagram(100ms)) {
    out += d->size();
    ++datagrams;
  }
  EXPECT_EQ(datagrams, 3u);  // the punch answers
  EXPECT_LE(out, 3 * 32u);
}

TEST_F(P2PProcessTest, PunchesFromManyPortsOfOneHostLeaveRoomForAnotherPhone) {
  // 64 ports of one host punch and go on sending like a phone's UDT, but never finish.
  const auto punchers = UdtPhone::PunchFlood(heartbeat_.source_port, LoopbackHost(9), 64);
  EXPECT_TRUE(WaitFor(
      [&] {
        return service_.Log().find("too many p2p peers half open from 127.0.0.9") !=
               std::string::npos;
      },
      20s));
  // A phone elsewhere punches (again, if the flood overran the port's queue) and logs in.
  UdtPhone phone;
  phone.PunchUntilAnswered(heartbeat_.source_port, 20s);
  ASSERT_TRUE(phone.Connect(heartbeat_.source_port));
  ASSERT_NO_FATAL_FAILURE(LogIn(phone));
  // The four rendezvous of that host that started end by UDT's own time-out, before the stop.
  EXPECT_TRUE(WaitFor([&] { return CountOf(service_.Log(), "init udt error") >= 4; }, 60s))
      << service_.Log();
  EXPECT_EQ(CountOf(service_.Log(), "rendezvous with 127.0.0.9:"), 4u);
}

// Forged sources that pay for a rendezvous (a punch and three datagrams like handshakes) and
// never answer it: their rendezvous run until UDT gives them up after 30 s.
struct Flood {
  const char* name;
  int sources;
  bool phones_address;  // all from the phone's own address, else one address each
  friend void PrintTo(const Flood& flood, std::ostream* out) { *out << flood.name; }
};

class P2PFloodTest : public P2PProcessTest, public ::testing::WithParamInterface<Flood> {};

TEST_P(P2PFloodTest, PaidRendezvousThatNeverAnswerLeaveRoomForARealPhone) {
  const Flood& flood = GetParam();
  const uint32_t phones_address = LoopbackHost(1);
  std::vector<uint32_t> addresses;
  for (int i = 0; i < flood.sources; ++i)
    addresses.push_back(flood.phones_address
                            ? phones_address
                            : 0x7F000000u | (1u + i / 200) << 8 | (1u + i % 200));
  const auto forged = UdtPhone::PayingFlood(heartbeat_.source_port, addresses);

  // The phone punches until answered, as a phone does, then tries its rendezvous once: UDT
  // gives it up after 30 s.
  const auto start = std::chrono::steady_clock::now();
  UdtPhone phone(phones_address);
  ASSERT_TRUE(phone.PunchUntilAnswered(heartbeat_.source_port, 20s)) << service_.Log();
  ASSERT_TRUE(phone.Connect(heartbeat_.source_port)) << service_.Log();
  ASSERT_NO_FATAL_FAILURE(LogIn(phone));
  std::cout << flood.name << ": the phone logged in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
            << " s after the flood\n";

  // Every source the service could take had its rendezvous run and muted; they end by UDT's own
  // time-out, before the stop.
  const size_t taken = flood.phones_address ? 4 : std::min(flood.sources, 64);
  EXPECT_TRUE(WaitFor(
      [&] {
        const std::string log = service_.Log();
        const size_t ended = CountOf(log, "init udt error");
        return ended >= taken && ended == CountOf(log, "not done in time");
      },
      60s))
      << service_.Log();
}

// The service's processes: its own and its UDT process's, as /proc tells.
struct ProcessFigures {
  long threads = 0;
  long rss_kib = 0;
};

ProcessFigures FiguresOf(pid_t pid) {
  ProcessFigures figures;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) figures.threads = std::atol(line.c_str() + 8);
    if (line.rfind("VmRSS:", 0) == 0) figures.rss_kib = std::atol(line.c_str() + 6);
  }
  return figures;
}

// The UDT process the log names last; -1 before the first.
pid_t UdtProcessOf(const std::string& log) {
  const std::string mark = "p2p udt process ";
  pid_t pid = -1;
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    const size_t end = log.find(" started.", at);
    if (end != std::string::npos && end < log.find('\n', at))
      pid = std::atoi(log.c_str() + at + mark.size());
  }
  return pid;
}

ProcessFigures BothProcesses(TransferServiceTree& service) {
  const ProcessFigures own = FiguresOf(service.Pid());
  const ProcessFigures udt = FiguresOf(UdtProcessOf(service.Log()));
  return {own.threads + udt.threads, own.rss_kib + udt.rss_kib};
}

TEST_F(P2PProcessTest, AFloodOfForgedSourcesCostsAtMost300ThreadsAnd100MiBAndEndsWithIt) {
  ASSERT_TRUE(WaitFor([&] { return BothProcesses(service_).threads > 0; }, 10s));
  const ProcessFigures idle = BothProcesses(service_);
  ProcessFigures most = idle;
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    UdtPhone::ForgedSources(heartbeat_.source_port, 40, 4s, 20);
    flooding = false;
  });
  while (flooding) {
    const ProcessFigures now = BothProcesses(service_);
    most.threads = std::max(most.threads, now.threads);
    most.rss_kib = std::max(most.rss_kib, now.rss_kib);
    std::this_thread::sleep_for(50ms);
  }
  flood.join();
  std::cout << "flood: " << most.threads - idle.threads << " threads and "
            << (most.rss_kib - idle.rss_kib) / 1024 << " MiB above idle at most\n";
  EXPECT_LE(most.threads, idle.threads + 300);
  EXPECT_LE(most.rss_kib, idle.rss_kib + 100 * 1024);
  EXPECT_NE(service_.Log().find("rendezvous with 127.20."), std::string::npos);

  // The flood's threads end.
  EXPECT_TRUE(WaitFor([&] { return BothProcesses(service_).threads <= idle.threads + 4; }, 60s))
      << BothProcesses(service_).threads << " threads, " << idle.threads << " at idle";
  // A phone of another address gets in after it.
  UdtPhone phone;
  ASSERT_TRUE(phone.PunchUntilAnswered(heartbeat_.source_port, 20s)) << service_.Log();
  ASSERT_TRUE(phone.Connect(heartbeat_.source_port)) << service_.Log();
  ASSERT_NO_FATAL_FAILURE(LogIn(phone));
}

TEST_F(P2PProcessTest, HostileDatagramsToRendezvousLeaveTheServiceAndItsPortServing) {
  auto lan = service_.Phone();
  ASSERT_TRUE(lan) << service_.Log();
  UdtPhone::ForgedSources(heartbeat_.source_port, 200, 3s, 30, true);
  UdtPhone phone;
  ASSERT_TRUE(phone.PunchUntilAnswered(heartbeat_.source_port, 30s)) << service_.Log();
  ASSERT_TRUE(phone.Connect(heartbeat_.source_port)) << service_.Log();
  ASSERT_NO_FATAL_FAILURE(LogIn(phone));
  EXPECT_TRUE(lan->ListFolder(1, service_.Share(), true)) << service_.Log();
}

// The UDT process ended by a crash, killed, or hung: the service's other links go on, the
// phone's channel ends, and a new UDT process takes the same port.
struct Fault {
  const char* name;
  int signal;
  const char* logged;
  friend void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }
};

class UdtProcessFaultTest : public P2PProcessTest, public ::testing::WithParamInterface<Fault> {
 protected:
  void SetUp() override {
    times_ += ",p2p_udt_silence_ms=1500,p2p_udt_restart_ms=100";
    P2PProcessTest::SetUp();
  }
};

TEST_P(UdtProcessFaultTest, OtherLinksStayAndP2PComesBackOnTheSamePort) {
  const Fault& fault = GetParam();
  auto lan = service_.Phone();
  ASSERT_TRUE(lan) << service_.Log();
  UdtPhone before;
  ASSERT_TRUE(before.PunchUntilAnswered(heartbeat_.source_port, 20s)) << service_.Log();
  ASSERT_TRUE(before.Connect(heartbeat_.source_port)) << service_.Log();
  ASSERT_NO_FATAL_FAILURE(LogIn(before));

  const pid_t udt = UdtProcessOf(service_.Log());
  ASSERT_GT(udt, 0) << service_.Log();
  ASSERT_EQ(kill(udt, fault.signal), 0);
  const std::string logged = "p2p udt process " + std::to_string(udt) + fault.logged;
  ASSERT_TRUE(WaitFor([&] { return service_.Log().find(logged) != std::string::npos; }, 30s))
      << service_.Log();
  ASSERT_TRUE(WaitFor([&] { return UdtProcessOf(service_.Log()) != udt; }, 30s))
      << service_.Log();

  EXPECT_TRUE(lan->ListFolder(1, service_.Share(), true)) << service_.Log();
  UdtPhone after;
  ASSERT_TRUE(after.PunchUntilAnswered(heartbeat_.source_port, 20s)) << service_.Log();
  ASSERT_TRUE(after.Connect(heartbeat_.source_port)) << service_.Log();
  ASSERT_NO_FATAL_FAILURE(LogIn(after));
  if (fault.signal == SIGSTOP) kill(udt, SIGCONT);  // reaped already; harmless
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UdtProcessFaultTest,
    ::testing::Values(Fault{"Crash", SIGSEGV, " ended by signal 11."},
                      Fault{"Killed", SIGKILL, " ended by signal 9."},
                      Fault{"Hung", SIGSTOP, " stopped answering, killed."}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Floods, P2PFloodTest,
    ::testing::Values(Flood{"64 addresses", 64, false}, Flood{"256 addresses", 256, false},
                      Flood{"4 of the phone's address", 4, true}),
    [](const ::testing::TestParamInfo<Flood>& info) {
      return std::to_string(info.param.sources) + (info.param.phones_address ? "OfItsAddress"
                                                                              : "Addresses");
    });

}  // namespace
