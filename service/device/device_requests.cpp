#include "service/device/device_requests.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <bit>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>

#include "common/frame.h"
#include "common/gui_protocol.h"
#include "common/socket_timeouts.h"
#include "common/str_util.h"
#include "common/unique_fd.h"
#include "common/wire.h"
#include "platform/peer_cred.h"
#include "service/db/database.h"
#include "service/device/peer_login.h"
#include "service/state/service_times.h"
#include "service/log/clog.h"
#include "service/session/server_protocol.h"
#include "service/session/session_requests.h"
#include "service/session/session_state.h"
#include "service/transport/sock_util.h"

namespace {

constexpr size_t kHeartBeatReplySize = 12;
constexpr size_t kLoginReplySize = 12;
constexpr size_t kLoginNewReplySize = 44;
constexpr size_t kDiskInfoReplySize = 136;
constexpr size_t kCamInfoReplySize = 148;

std::mutex g_SeamMutex;
std::shared_ptr<PowerControl> g_PowerControl;
std::function<DiskTotals()> g_DiskTotalsSource;

std::shared_ptr<PowerControl> ThePowerControl() {
  std::lock_guard lock(g_SeamMutex);
  if (!g_PowerControl) g_PowerControl = MakePowerControl();
  return g_PowerControl;
}

DiskTotals CurrentDiskTotals() {
  std::function<DiskTotals()> source;
  {
    std::lock_guard lock(g_SeamMutex);
    source = g_DiskTotalsSource;
  }
  return source ? source() : ReadDiskTotals();
}

// A reply of size bytes, zero-filled behind its header.
std::vector<uint8_t> ReplyFrame(size_t size, uint16_t opcode, uint32_t id) {
  std::vector<uint8_t> frame(size, 0);
  EncodeMsgHeader({static_cast<uint16_t>(size), opcode, id}, frame.data());
  return frame;
}

// Only a GUI run by this service's user (or root) may answer: anyone else on the PC could
// listen on the port while the GUI is not running.
bool IsOurGui(int sock) {
  auto uid = PeerUid(sock);
  return uid && (*uid == geteuid() || *uid == 0);
}

// The id of a question to the GUI. The GUI queues a question once per id, so two phones
// asking within the same second need two ids; the count starts at the start time so that a
// restarted service does not repeat ids the GUI may still hold.
uint32_t NextPushId() {
  static std::atomic<uint32_t> next{static_cast<uint32_t>(std::time(nullptr))};
  return next.fetch_add(1);
}

// The GUI's decision on a phone whose account differs from the PC's: true only for the
// answer 0 (allow) in a well-formed reply.
bool GuiAllowsDevice(std::span<const uint8_t, kDeviceLoginInfoSize> login_info,
                     const char* function) {
  const std::array<uint8_t, kAskDeviceLoginSize> push =
      EncodeAskDeviceLogin(NextPushId(), login_info);
  std::array<uint8_t, kDeviceLoginAnswerSize> answer{};
  if (AskGuiDeviceLogin(push, answer) != 0) {
    VLOG_AS(function, kTagIntranet, kLogDebug, "ask gui device login failed.");
    return false;
  }
  return DecodeDeviceLoginAnswer(answer) == kAnswerAccepted;
}

// Device login for both opcodes; the new form answers 2 for a device the user allowed and
// has a longer reply.
int DeviceLogin(const Request& request, std::vector<uint8_t>& reply, bool new_form,
                const char* function) {
  // A body too short to hold the login record is no body.
  std::optional<DeviceLoginInfo> peer = DecodeDeviceLoginInfo(request.body);
  if (!peer) {
    VLOG_AS(function, kTagIntranet, kLogError, "Input msg buffer pointer is null.");
    return -1;
  }
  std::string account, password;
  GetUsernfo(account, password);

  uint16_t result = 1;
  if (!account.empty() && !password.empty() && account == peer->account &&
      password == peer->password)
    result = 0;
  else if (GuiAllowsDevice(request.body.first<kDeviceLoginInfoSize>(), function))
    result = new_form ? 2 : 0;

  if (result == 0 || result == 2)
    MarkLinkLoggedIn(request.link);
  else if (request.link.kind == LinkKind::kLocalTcp || request.link.kind == LinkKind::kUdt)
    ForgetLink(request.link);

  const size_t size = new_form ? kLoginNewReplySize : kLoginReplySize;
  reply = ReplyFrame(size, request.header.opcode, 0);
  PutU16(reply.data() + kMsgHeaderSize, result);
  return 0;
}

}  // namespace

int ReqDeviceHeartBeat(const Request& request, std::vector<uint8_t>& reply) {
  if (request.body.empty()) {
    VLOG_ERROR(kTagIntranet, "Input msg buffer pointer is null.");
    return kResultNoBody;
  }
  reply = ReplyFrame(kHeartBeatReplySize, request.header.opcode, request.header.id);
  PutU16(reply.data() + 10, PROTOCOL_MARK);
  SetLastHBTime(GetTimeString());
  return 0;
}

int ReqShutDownSystem(const Request& request, std::vector<uint8_t>&) {
  if (!PassDeviceLoginGate(request)) return kResultNoDeviceLogin;
  if (request.body.empty()) {
    VLOG_ERROR(kTagIntranet, "Input msg buffer pointer is null.");
    return -1;
  }
  ServerEntry server = GetCurrentServer();
  LogOut(server.host, server.port);
  std::this_thread::sleep_for(g_ServiceTimes.hibernate_delay);
  if (EnableShutdownPrivilege() != 0) {
    VLOG_WARNING(kTagIntranet, "shutdown error.");
    return -1;
  }
  return 0;
}

int ReqDeviceLogin(const Request& request, std::vector<uint8_t>& reply) {
  return DeviceLogin(request, reply, false, __func__);
}

int ReqDeviceLogin_New(const Request& request, std::vector<uint8_t>& reply) {
  return DeviceLogin(request, reply, true, __func__);
}

int ReqDiskInfo(const Request& request, std::vector<uint8_t>& reply) {
  if (!PassDeviceLoginGate(request)) return kResultNoDeviceLogin;
  DiskTotals totals = CurrentDiskTotals();
  float total = totals.total;
  float free = totals.free;
  for (int i = 0; i < 3; ++i) {
    total *= 1.0f / 1024;
    free *= 1.0f / 1024;
  }
  try {
    reply = ReplyFrame(kDiskInfoReplySize, request.header.opcode, request.header.id);
  } catch (const std::bad_alloc&) {
    VLOG_ERROR(kTagIntranet, "Allocate memory error.");
    return kResultOutOfMemory;
  }
  PutU32(reply.data() + 8, std::bit_cast<uint32_t>(total));
  PutU32(reply.data() + 12, std::bit_cast<uint32_t>(free));
  return 0;
}

int ReqCamInfo(const Request& request, std::vector<uint8_t>& reply) {
  if (!PassDeviceLoginGate(request)) return kResultNoDeviceLogin;
  try {
    // The PC has no camera data to report.
    reply = ReplyFrame(kCamInfoReplySize, request.header.opcode, request.header.id);
  } catch (const std::bad_alloc&) {
    VLOG_ERROR(kTagIntranet, "Allocate memory error.");
    return kResultOutOfMemory;
  }
  return 0;
}

int AskGuiDeviceLogin(std::span<const uint8_t> push, std::span<uint8_t> answer) {
  UniqueFd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(ReadGuiPort());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (ConnectWithin(sock.Get(), address, g_ServiceTimes.gui_send) != 0) return -1;
  if (!IsOurGui(sock.Get())) {
    VLOG_WARNING(kTagIntranet, "gui port %d is not held by our user.",
                 static_cast<int>(ntohs(address.sin_port)));
    return -1;
  }
  if (SetSocketTimeouts(sock.Get(), g_ServiceTimes.gui_send, g_ServiceTimes.gui_recv) != 0 ||
      OS_SockSend(sock.Get(), push.size(), push.data()) != 0 ||
      OS_SockRecv(sock.Get(), answer.size(), answer.data()) != 0)
    return -1;
  return 0;
}

int EnableShutdownPrivilege() { return ThePowerControl()->Hibernate() ? 0 : -1; }

uint16_t ReadGuiPort() {
  int64_t port = 0;
  DbRead(__func__, [&](DbSession& db) {
    DbStatement row = db.Query("select * from vd_conf");
    if (row.Step()) port = row.Int("guiport");
  });
  return port > 0 && port < 0xFFFF ? static_cast<uint16_t>(port) : GUI_PORT;
}

void SetPowerControl(std::shared_ptr<PowerControl> power) {
  std::lock_guard lock(g_SeamMutex);
  g_PowerControl = std::move(power);
}

void SetDiskTotalsSource(std::function<DiskTotals()> source) {
  std::lock_guard lock(g_SeamMutex);
  g_DiskTotalsSource = std::move(source);
}
