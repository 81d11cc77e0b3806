/*
 * Supplies the request handlers that the transport tests call, and the state by which tests
 * observe them. Handlers record their thread, their blocked count and closed links in globals,
 * each group under its own mutex, and the accessor functions read those under the same lock.
 * EchoHandler packs what it saw into a reply that ParseEcho unpacks, so the two layouts must
 * change together.
 */
#include "tests/service/transport/test_handlers.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>

#include "common/frame.h"
#include "common/wire.h"
#include "service/transport/dispatcher.h"

namespace {

std::mutex g_ClosedMutex;
// Ids are only added, so the list also holds links closed in earlier tests of the same process.
std::vector<uint64_t> g_Closed;

std::mutex g_BlockMutex;
std::condition_variable g_BlockChanged;
int g_Blocked = 0;
bool g_Released = false;

std::mutex g_ThreadsMutex;
std::map<uint64_t, std::thread::id> g_HandlerThreads;

int EchoHandler(const Request& request, std::vector<uint8_t>& reply) {
  {
    std::lock_guard lock(g_ThreadsMutex);
    g_HandlerThreads[request.link.id] = std::this_thread::get_id();
  }
  std::vector<uint8_t> body(13);
  PutU32(body.data(), static_cast<uint32_t>(request.link.id >> 32));
  PutU32(body.data() + 4, static_cast<uint32_t>(request.link.id));
  PutU32(body.data() + 8, static_cast<uint32_t>(request.body.size()));
  // Bit 0 marks a null body pointer and bit 1 a continued request, so 3 means both.
  body[12] = (request.body.data() == nullptr ? 1 : 0) | (request.continued ? 2 : 0);
  body.insert(body.end(), request.body.begin(), request.body.end());
  // At 512 bytes in total, 13 are the fixed part and up to 499 are echoed; the size field above
  // still gives the full length.
  if (body.size() > 0x200) body.resize(0x200);  // big bodies: the size says enough
  reply = *BuildFrame(request.header.opcode, request.header.id, body);
  return 0;
}

}  // namespace

void RegisterTestHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    OS_RegFunction(EchoHandler, kEcho);
    OS_RegFunction(EchoHandler, kGuiEcho);
    OS_RegFunction(
        [](const Request& request, std::vector<uint8_t>& reply) {
          {
            std::unique_lock lock(g_BlockMutex);
            ++g_Blocked;
            g_BlockChanged.notify_all();
            // The wait gives up the mutex, so BlockedHandlers can read the count meanwhile. While
            // g_Released stays true, later requests pass straight through.
            g_BlockChanged.wait(lock, [] { return g_Released; });
            --g_Blocked;
          }
          return EchoHandler(request, reply);
        },
        kBlocks);
    OS_RegFunction(
        [](const Request&, std::vector<uint8_t>& reply) -> int {
          reply.assign(20, 0xEE);
          throw std::runtime_error("handler failed");
        },
        kThrows);
    AddLinkCloseListener([](const Link& link) {
      std::lock_guard lock(g_ClosedMutex);
      g_Closed.push_back(link.id);
    });
  });
}

std::optional<Echo> ParseEcho(const std::vector<uint8_t>& frame) {
  // 8 bytes of frame header plus the 13 fixed bytes from EchoHandler make 21; an empty echoed body
  // is valid.
  if (frame.size() < 21) return std::nullopt;
  Echo echo;
  echo.opcode = static_cast<uint16_t>(frame[2] << 8 | frame[3]);
  for (int i = 4; i < 8; ++i) echo.id = echo.id << 8 | frame[i];
  for (int i = 8; i < 16; ++i) echo.link_id = echo.link_id << 8 | frame[i];
  for (int i = 16; i < 20; ++i) echo.body_size = echo.body_size << 8 | frame[i];
  echo.body_null = (frame[20] & 1) != 0;
  echo.continued = (frame[20] & 2) != 0;
  echo.body.assign(frame.begin() + 21, frame.end());
  return echo;
}

std::thread::id HandlerThread(uint64_t link_id) {
  std::lock_guard lock(g_ThreadsMutex);
  auto it = g_HandlerThreads.find(link_id);
  return it == g_HandlerThreads.end() ? std::thread::id() : it->second;
}

int BlockedHandlers() {
  std::lock_guard lock(g_BlockMutex);
  return g_Blocked;
}

void ReleaseBlocked() {
  std::lock_guard lock(g_BlockMutex);
  g_Released = true;
  g_BlockChanged.notify_all();
}

void ResetBlocked() {
  // Call this only once BlockedHandlers is back to 0: a handler that has not woken yet checks the
  // flag again and would go on waiting.
  std::lock_guard lock(g_BlockMutex);
  g_Released = false;
}

std::vector<uint64_t> ClosedLinks() {
  std::lock_guard lock(g_ClosedMutex);
  return g_Closed;
}

int RunAsUser(uid_t uid, const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Groups and gid go first, because after setuid the process no longer has the right to change
    // them. Exit code 100 reports a failed switch, so body should return other values.
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(100);
    // _exit skips the exit handlers and stdio buffers copied from the parent, which must not run
    // or be flushed twice.
    _exit(body());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
