// What the GUI and the service say to each other: the GUI's requests (the Show family and the
// version request), their bodies and replies, and the device-login question the service pushes
// to the GUI's call-back listener. Opcodes, record sizes and layouts, and the encoders and
// decoders both sides use. Decoders read only what arrived: a body shorter than its record is
// no body (nullopt).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr uint16_t SERVICE_PORT = 15002;  // the service's local request port
inline constexpr uint16_t GUI_PORT = 15003;      // the GUI's call-back listener on 127.0.0.1

// Opcodes, named after the handlers that serve them.
namespace op {
inline constexpr uint16_t Show_GetLogOnInfo = 0x5000;
inline constexpr uint16_t Show_LogOnStatues = 0x5001;
inline constexpr uint16_t Show_LogOn = 0x5002;
inline constexpr uint16_t Show_GetDefShare = 0x5004;
inline constexpr uint16_t Show_SetDefShare = 0x5005;
inline constexpr uint16_t Show_GetShare = 0x5006;
inline constexpr uint16_t Show_SetShare = 0x5007;
inline constexpr uint16_t Show_GetPath = 0x5008;
inline constexpr uint16_t Show_GetTransLog = 0x5009;
inline constexpr uint16_t Show_GetIsTraning = 0x500A;
inline constexpr uint16_t Show_GetIsMobileLinked = 0x500B;
inline constexpr uint16_t Show_GetSysType = 0x500C;
inline constexpr uint16_t Show_AskDeviceLogin = 0x500D;  // pushed by the service to the GUI
inline constexpr uint16_t Show_LogOut = 0x500E;
inline constexpr uint16_t Show_ClearLog = 0x500F;
inline constexpr uint16_t Show_GetPwd = 0x5010;
inline constexpr uint16_t Show_SetPwd = 0x5011;
inline constexpr uint16_t Show_GetMac = 0x5012;
inline constexpr uint16_t Show_GetAutoTiding = 0x5013;  // both served by Show_AutoTiding
inline constexpr uint16_t Show_SetAutoTiding = 0x5014;
inline constexpr uint16_t Show_Exec = 0x5015;
inline constexpr uint16_t GetVerAndType = 0x1013;  // asked by phones as well
}  // namespace op

// The requests only the GUI sends: 0x5000-0x5015 but the unused 0x5003 and the push 0x500D.
bool IsShowRequest(uint16_t opcode);

// ---- 32-byte text fields: the local access password (0x5010, 0x5011), the MAC text (0x5012)
inline constexpr size_t kShowTextSize = 32;
// The text cut to 31 bytes, NUL-padded.
std::array<uint8_t, kShowTextSize> EncodeShowText(std::string_view text);
std::optional<std::string> DecodeShowText(std::span<const uint8_t> body);

// ---- u32 code replies: login result, log-on status, the stores' results, linked or not,
// system type
inline constexpr size_t kCodeReplySize = 4;
std::array<uint8_t, kCodeReplySize> EncodeCodeReply(uint32_t code);
std::optional<uint32_t> DecodeCodeReply(std::span<const uint8_t> body);

// ---- LogOnInfo (0x5000 reply, 0x5002 request): user char[32] at 0, psw char[32] at 32
inline constexpr size_t kLogOnInfoSize = 64;
// The GUI's login frame stops one byte short of the record; the service reads the missing byte
// as zero.
inline constexpr size_t kLogOnFrameSize = 71;
struct LogOnInfo {
  std::string user;
  std::string psw;  // the password text: the GUI's MD5-crypt hash
};
// The service's reply: each text cut to 31 bytes.
std::array<uint8_t, kLogOnInfoSize> EncodeLogOnInfo(const LogOnInfo& info);
// The GUI's whole login frame (length 71, Show_LogOn, id 0): each text fills up to its 32
// bytes, without terminator when it needs them all.
std::array<uint8_t, kLogOnFrameSize> EncodeLogOnFrame(const LogOnInfo& info);
std::optional<LogOnInfo> DecodeLogOnInfo(std::span<const uint8_t> body);

// ---- DefShareInfo (0x5004 reply, 0x5005 request): six char[260] folder paths
inline constexpr size_t kDefShareFields = 6;
inline constexpr size_t kDefShareFieldSize = 260;
inline constexpr size_t kDefShareInfoSize = kDefShareFields * kDefShareFieldSize;
// In field order: def, def_pic, def_music, def_video, def_doc, def_instant.
using DefShareInfo = std::array<std::string, kDefShareFields>;
// Each folder cut to 259 bytes.
std::array<uint8_t, kDefShareInfoSize> EncodeDefShareInfo(const DefShareInfo& dirs);
std::optional<DefShareInfo> DecodeDefShareInfo(std::span<const uint8_t> body);

// ---- folder list text (0x5006 reply, 0x5007 request, 0x5008 reply; the share list 0x4006):
// every path followed by "\r\n", no terminating NUL
struct FolderList {
  std::string text;
  size_t count = 0;    // paths in text
  size_t dropped = 0;  // paths left out because the text would not fit
};
// The paths in order, as many whole ones as fit into max_bytes (a frame's 16-bit length bounds
// a reply, and a path sent in part would name another folder); without a bound, all of them.
FolderList BuildFolderList(const std::vector<std::string>& paths, size_t max_bytes = SIZE_MAX);
// The lines of a folder list text; a last line without "\r\n" is taken whole, empty lines are
// kept.
std::vector<std::string> SplitFolderList(std::string_view text);
// A folder path in Show_GetPath's request, and a line of a folder list as the GUI reads it.
inline constexpr size_t kMaxFolderPathText = 259;

// ---- TransLogRow (0x5009 reply, one per row): type u16 at 0, status u16 at 2, size u32 at 4,
// time char[30] at 8, file name char[260] at 38, two zero bytes at 298
inline constexpr size_t kTransLogRowSize = 300;
struct TransLogItem {
  uint16_t type = 0;
  uint16_t status = 0;
  uint32_t size = 0;
  std::string time;
  std::string file;
};
std::array<uint8_t, kTransLogRowSize> EncodeTransLogRow(const TransLogItem& row);
// Every whole row of the body, in order. The file name is read up to the row's end.
std::vector<TransLogItem> DecodeTransLog(std::span<const uint8_t> body);

// ---- transfer counters (0x500A reply): open transfer sessions u16 at 0, downloads u16 at 2
inline constexpr size_t kTransCountersSize = 4;
struct TransCounters {
  uint16_t sessions = 0;
  uint16_t downloads = 0;
};
std::array<uint8_t, kTransCountersSize> EncodeTransCounters(const TransCounters& counters);
std::optional<TransCounters> DecodeTransCounters(std::span<const uint8_t> body);

// ---- Show_Exec request (0x5015): u32 session id, then the command line without NUL
struct ExecRequest {
  uint32_t session = 0;
  std::string command;
};
std::vector<uint8_t> EncodeExecRequest(const ExecRequest& request);
// nullopt without a whole session id; the command line ends at its first NUL or the body's end.
std::optional<ExecRequest> DecodeExecRequest(std::span<const uint8_t> body);

// ---- version record (0x1013 reply): device type u16 at 0, protocol mark u16 at 2, device id
// char[64] at 4, host name char[64] at 68
inline constexpr size_t kVersionRecordSize = 132;
struct VersionRecord {
  uint16_t device_type = 0;
  uint16_t protocol_mark = 0;
  std::string device_id;
  std::string host_name;
};
// Each text cut to 63 bytes.
std::array<uint8_t, kVersionRecordSize> EncodeVersionRecord(const VersionRecord& record);

// ---- DeviceLoginInfo, the phone's device login body that the push hands on: account char[32]
// at 0, password text char[32] at 32, device name (UTF-8) char[64] at 64, a second text
// char[64] at 128, 64 bytes at 192 passed on unread
inline constexpr size_t kDeviceLoginInfoSize = 256;
struct DeviceLoginInfo {
  std::string account;
  std::string password;
  std::string device_name;
  std::string second_text;
};
std::optional<DeviceLoginInfo> DecodeDeviceLoginInfo(std::span<const uint8_t> body);

// ---- the push Show_AskDeviceLogin: a whole frame {264, 0x500D, id} + DeviceLoginInfo
inline constexpr size_t kAskDeviceLoginSize = 264;
// The login record goes on exactly as the phone sent it.
std::array<uint8_t, kAskDeviceLoginSize> EncodeAskDeviceLogin(
    uint32_t id, std::span<const uint8_t, kDeviceLoginInfoSize> login_info);
struct AskDeviceLogin {
  uint32_t id = 0;  // the push's id, to be answered under
  DeviceLoginInfo info;
};
// A whole pushed frame; nullopt when it is shorter than the push or of another type.
std::optional<AskDeviceLogin> DecodeAskDeviceLogin(std::span<const uint8_t> frame);

// ---- the GUI's answer on the push's connection: a whole frame {12, 0x500D, the push's id}
// + u32 answer
inline constexpr size_t kDeviceLoginAnswerSize = 12;
inline constexpr uint32_t kAnswerAccepted = 0;
inline constexpr uint32_t kAnswerRefused = 1;
std::array<uint8_t, kDeviceLoginAnswerSize> EncodeDeviceLoginAnswer(uint32_t id, uint32_t answer);
// The answer; nullopt unless the frame is whole, its length field says 12 and its type is
// 0x500D. The id is not compared.
std::optional<uint32_t> DecodeDeviceLoginAnswer(std::span<const uint8_t> frame);
