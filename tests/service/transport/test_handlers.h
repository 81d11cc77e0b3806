// Handlers and helpers shared by the transport tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

inline constexpr uint16_t kEcho = 0x7001;      // answers with what it was given
inline constexpr uint16_t kThrows = 0x7002;    // starts a reply, then throws
inline constexpr uint16_t kGuiEcho = 0x5002;   // a GUI-only request, answered like kEcho
inline constexpr uint16_t kBlocks = 0x7003;    // answers like kEcho once ReleaseBlocked is called
inline constexpr uint16_t kUnregistered = 0x7777;

// Registers the handlers above once per process, and a close listener.
void RegisterTestHandlers();

// What an echo reply says the handler saw.
struct Echo {
  uint16_t opcode = 0;
  uint32_t id = 0;
  uint64_t link_id = 0;
  uint32_t body_size = 0;
  bool body_null = false;
  bool continued = false;  // the handler was told the next frame, like it, follows at once
  std::vector<uint8_t> body;
};
// Parses an echo reply frame, reading bytes by hand; nullopt when it is not one.
std::optional<Echo> ParseEcho(const std::vector<uint8_t>& frame);

// kBlocks handlers waiting now; and lets every one waiting, or coming later, go on.
int BlockedHandlers();
void ReleaseBlocked();
// Makes kBlocks wait again (for the next test).
void ResetBlocked();

// The thread kEcho last ran on for a link.
std::thread::id HandlerThread(uint64_t link_id);

// Link ids the close listener has seen.
std::vector<uint64_t> ClosedLinks();

// Runs body in a child process under uid/gid (root only); returns its exit code, or -1.
// body runs after fork in a threaded process: raw system calls only, no allocation.
int RunAsUser(uid_t uid, const std::function<int()>& body);
