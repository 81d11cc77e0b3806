// The UDT process: libudt can crash or hang on what the network sends, so every call into it
// runs in a child of the service, the service's own program started with "--p2p-udt". The child
// reads the public port (the service keeps it open, so a restarted child has the same port),
// answers punches and runs the rendezvous and channels as before; the frames of each channel
// come to the service and its replies go back over one socket pair. The service watches the
// child: when it ends or stops answering it is killed and started again, backing off while it
// keeps failing; its channels end with it (a link each, closed as a broken channel's is).
// Everything between the two is bounded: a channel has at most kUdtInboundWindow frames and
// kUdtOutboundWindow reply bytes on their way.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "common/unique_fd.h"

inline constexpr size_t kUdtInboundWindow = 8;            // frames of a channel not yet served
inline constexpr size_t kUdtOutboundWindow = 256 * 1024;  // reply bytes not yet given to UDT

// What one message between the two processes carries: kind, channel, payload.
enum class UdtWire : uint8_t {
  // service -> UDT process
  kServer = 1,  // the P2P server's address (4 bytes) and port (2)
  kSend = 2,    // a reply or packet for the channel
  kTaken = 3,   // the service has served this many (u32) of the channel's frames
  kPing = 4,
  // UDT process -> service
  kLog = 10,     // a finished log line
  kOpened = 11,  // the channel's rendezvous is done; the peer's address (4) and port (2)
  kFrame = 12,   // one message of the channel
  kClosed = 13,  // the channel has ended
  kSent = 14,    // this many (u32) of the channel's bytes went to UDT
  kAlive = 15,   // the datagram loop and libudt both answered recently
  kServerSet = 16,  // the P2P server's address has been taken
};

// The argument that starts the UDT process.
inline constexpr const char* kUdtProcessArgument = "--p2p-udt";
// Descriptors the UDT process starts with: the public port and its socket to the service.
inline constexpr int kUdtProcessUdpFd = 3;
inline constexpr int kUdtProcessControlFd = 4;

// The UDT process's main: runs until the service's socket closes; log_threshold is the
// service log's, server the P2P server as "address:port" (numbers in host order) or null.
int RunUdtProcess(uint32_t log_threshold, const char* server);

// The service's side: starts, watches and restarts the UDT process, and serves its channels.
class UdtProcess {
 public:
  explicit UdtProcess(int udp_fd);
  ~UdtProcess();

  // Until the stop flag is set; the child is ended before it returns.
  void Run();
  void SetServer(const sockaddr_in& server);

 private:
  struct Channel;
  using Control = std::shared_ptr<UniqueFd>;

  bool Spawn();
  // Serves the child until it ends (true) or stops answering, or the stop flag is set.
  bool Watch();
  void Handle(UdtWire kind, uint32_t channel, std::span<const uint8_t> payload);
  void EndChannels();
  void EndChild(bool ending);
  void ServeChannel(std::shared_ptr<Channel> channel);
  int SendReply(int udt_socket, uint64_t link_id, std::span<const uint8_t> bytes);
  static bool Post(const Control& control, UdtWire kind, uint32_t channel,
                   std::span<const uint8_t> payload = {});

  int udp_fd_;
  pid_t pid_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  Control control_;  // the socket to the running child
  std::optional<sockaddr_in> server_;
  uint64_t server_asked_ = 0;  // server addresses sent to the child
  uint64_t server_set_ = 0;    //   and taken by it
  std::map<int, std::shared_ptr<Channel>> channels_;
  size_t serving_ = 0;  // channel threads still running
};
