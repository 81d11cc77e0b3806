/*
 * Builds zero-filled request bodies at fixed field offsets, sends each one once, and turns the
 * outcome into a result code, a text or a log line. The public calls name a destination as a
 * Target; both forms of LogOn and of SetSVInfo meet in DoLogOn and DoSetSVInfo, and Send picks the
 * transport call. Device facts come from the service's globals and the account from GetUsernfo,
 * both taken anew for each request. Nothing here retries or changes the current server, so a
 * caller that wants another attempt or another server must arrange it.
 */
#include "service/session/session_requests.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include "common/charset.h"
#include "common/wire.h"
#include "service/db/database.h"
#include "service/state/globals.h"
#include "service/log/clog.h"
#include "service/session/server_protocol.h"
#include "service/session/session_state.h"

namespace {

// Each size must reach the end of the last field its builder writes. For the log-on body that is
// the MAC text at offset 100 with 32 bytes, so 100 + 32 = 132.
constexpr size_t kLogOnBodySize = 132;
constexpr size_t kLogOutBodySize = 64;
constexpr size_t kSetSVInfoBodySize = 212;
// The last field is the host name at offset 98 with 64 bytes, so 98 + 64 = 162.
constexpr size_t kPowerOnBodySize = 162;

// Where a one-shot request goes: a name and port, or an address resolved before.
struct Target {
  std::string host;
  uint16_t port = 0;
  // Borrowed, not owned: the sockaddr_in must outlive the request. This holds because a Target
  // lives only as long as the public call that was given the address.
  const sockaddr_in* address = nullptr;
};

// A non-null address wins and host and port are then ignored, so the heartbeat's calls go straight
// to the address they resolved. The header carries the body's exact size, so the body must be
// complete before this call.
int Send(const Target& target, uint16_t opcode, const std::vector<uint8_t>& body,
         ServerReply& reply) {
  ServerMsgHeader header = MakeServerMsgHeader(opcode, body.size());
  if (target.address) return SendServerRequest(header, *target.address, body, reply);
  return OS_SendRequest(header, target.host, target.port, body, reply);
}

std::vector<uint8_t> LogOnBody(const std::string& account, const std::string& password) {
  std::vector<uint8_t> body(kLogOnBodySize, 0);
  PutText(&body[0], 32, account);
  PutText(&body[32], 32, password);
  // The type takes bytes 64 and 65; bytes 66 and 67 stay zero, and the next text starts at 68.
  PutU16(&body[64], static_cast<uint16_t>(g_DeviceType));
  PutText(&body[68], 32, g_OsName);
  PutText(&body[100], 32, g_MacText);
  return body;
}

int DoLogOn(const Target& target) {
  std::string account, password;
  GetUsernfo(account, password);
  // Checked before anything is sent, so a missing account costs no network call and has a code of
  // its own.
  if (account.empty() || password.empty()) {
    VLOG_AS("LogOn", kTagUser, kLogWarning, "user name or passworld is empty.");
    return kResultNoAccount;
  }
  // The body is built inside the try as well, so running out of memory there gives the same result
  // code as running out while sending.
  try {
    ServerReply reply;
    // Non-zero here means that the request itself failed. A refusal by the server arrives in a
    // reply and is returned below as the header's result.
    if (Send(target, kOpLogOn, LogOnBody(account, password), reply) != 0) {
      VLOG_AS("LogOn", kTagCommLib, kLogWarning, "connect net work error.");
      return kResultServerUnreachable;
    }
    return reply.header.result;
  } catch (const std::bad_alloc&) {
    VLOG_AS("LogOn", kTagUser, kLogError, "Allocate memory error.");
    return 273;
  }
}

// Written fields cover bytes 8 to 19 (with 14 and 15 left zero), 20 to 51 and 84 to 147. The other
// bytes of the 212 stay zero, so a new field must not move these offsets.
std::vector<uint8_t> SetSVInfoBody(const std::string& host_name) {
  std::string account, password;
  GetUsernfo(account, password);
  std::vector<uint8_t> body(kSetSVInfoBodySize, 0);
  in_addr ip{};
  // If g_LocalIp is not a dotted IPv4 address, bytes 8 to 11 stay zero and the report is still
  // sent.
  if (inet_pton(AF_INET, g_LocalIp.c_str(), &ip) == 1)
    std::copy_n(reinterpret_cast<const uint8_t*>(&ip), 4, &body[8]);  // already network order
  PutU16(&body[12], g_UpnpPort);
  PutU16(&body[16], g_LocalPort);
  PutU16(&body[18], static_cast<uint16_t>(g_DeviceType));
  PutText(&body[20], 32, account, /*keep_terminator=*/false);
  PutText(&body[84], 64, host_name);
  return body;
}

int DoSetSVInfo(const Target& target, const std::string& host_name) {
  try {
    ServerReply reply;
    if (Send(target, kOpSetSVInfo, SetSVInfoBody(host_name), reply) != 0) {
      VLOG_AS("SetSVInfo", kTagCommLib, kLogWarning, "connect net work error.");
      return kResultServerUnreachable;
    }
    return reply.header.result;
  } catch (const std::bad_alloc&) {
    VLOG_AS("SetSVInfo", kTagUser, kLogError, "Allocate memory error.");
    return 273;
  }
}

Target CurrentTarget() {
  // One copy supplies both host and port, so the two belong together even if another thread
  // changes the current server meanwhile.
  ServerEntry server = GetCurrentServer();
  return {server.host, server.port, nullptr};
}

}  // namespace

int LogOn(const std::string& host, uint16_t port) { return DoLogOn({host, port, nullptr}); }

int LogOn(const sockaddr_in& address) { return DoLogOn({{}, 0, &address}); }

// The body is the account and password alone, laid out like the first 64 bytes of the log-on body.
// A failed send gives -1 here, not the 4122 that LogOn returns.
int LogOut(const std::string& host, uint16_t port) {
  std::string account, password;
  GetUsernfo(account, password);
  if (account.empty() || password.empty()) return kResultNoAccount;
  try {
    std::vector<uint8_t> body(kLogOutBodySize, 0);
    PutText(&body[0], 32, account);
    PutText(&body[32], 32, password);
    ServerReply reply;
    if (Send({host, port, nullptr}, kOpLogOut, body, reply) != 0) return -1;
    return reply.header.result;
  } catch (const std::bad_alloc&) {
    return 273;
  }
}

int SetSVInfo() {
  std::optional<std::string> host_name = ReadPcHostName();
  // Without a host name the call ends before a server is looked up or contacted.
  if (!host_name) return -1;
  return DoSetSVInfo(CurrentTarget(), *host_name);
}

int SetSVInfo(const std::string& host_name, const sockaddr_in& address) {
  // Cut to the same 63 bytes as ReadPcHostName, so both forms fill the host name field alike.
  return DoSetSVInfo({{}, 0, &address}, host_name.substr(0, 63));
}

// Best effort: a failed send is only logged, and the result in a reply is not looked at. The
// account is not checked either, so the report goes out even when none is stored.
void SetPowerOnInfo() {
  std::string web_host = ReadWebHost();
  if (web_host.empty()) {
    VLOG_DEBUG(kTagCommLib, "no web host set, power-on information not sent.");
    return;
  }
  std::string account, password;
  GetUsernfo(account, password);
  std::vector<uint8_t> body(kPowerOnBodySize, 0);
  // The web host reads the device type in little-endian order.
  PutU16LE(&body[0], static_cast<uint16_t>(g_DeviceType));
  PutText(&body[2], 32, account);
  PutText(&body[34], 64, g_MacText.substr(0, 31));
  // A missing host name leaves this field empty instead of stopping the report, unlike in
  // SetSVInfo.
  PutText(&body[98], 64, ReadPcHostName().value_or(""));
  ServerReply reply;
  if (Send({web_host, kWebHostPort, nullptr}, kOpSetPowerOnInfo, body, reply) != 0)
    VLOG_WARNING(kTagCommLib, "connect net work error.");
}

// The request has no body. A failed send, a non-zero result and a reply without a body all give
// "", so the caller cannot tell them apart.
std::string ReqNewUuid() {
  ServerReply reply;
  if (Send(CurrentTarget(), kOpReqNewUuid, {}, reply) != 0) return {};
  if (reply.header.result != 0 || reply.body.empty()) return {};
  // The length is bounded by what arrived as well as by the field size, so a short reply is not
  // read past its end.
  std::string id = GetText(reply.body.data(), std::min(reply.body.size(), kDeviceIdFieldSize));
  return id.substr(0, 63);
}

std::optional<std::string> ReadPcHostName() {
  char buffer[256] = {};
  // The zeroed buffer and the size one less than its length keep a final zero byte even if the
  // system cuts a long name without ending it.
  if (gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
  std::string name = buffer;
  if (g_DefaultEncoding != "en") name = ConvertCharset(g_DefaultEncoding, "utf-8", name);
  // Cut after the conversion, because converting can change the length in bytes.
  return name.substr(0, 63);
}

std::string ReadWebHost() {
  std::string host;
  DbRead(__func__, [&](DbSession& db) {
    DbStatement row = db.Query("select * from vd_conf");
    // Only the first row counts. With no row host stays empty, which makes SetPowerOnInfo skip its
    // request.
    if (row.Step()) host = row.Text("webhost");
  });
  return host.substr(0, 31);
}
