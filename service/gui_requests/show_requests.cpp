/*
 * Answers the GUI's requests about the account, the default and shared folders, the transfer log,
 * passwords, the sorting switch and starting the GUI. A typical handler decodes the body, calls a
 * state or database function and builds its answer through ReplyBody, under the request's own
 * opcode and id. The GUI reads result codes from the reply body; the handler's return value goes
 * to its caller. Folder paths and logged file names travel as UTF-8 and are converted from or to
 * g_DefaultEncoding. Show_GetTransLog and Show_ClearLog leave their reply argument untouched and
 * have the answer made later, behind the queued database writes.
 */
#include "service/gui_requests/show_requests.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "common/charset.h"
#include "common/file_util.h"
#include "common/gui_protocol.h"
#include "common/str_util.h"
#include "common/wire.h"
#include "service/db/database.h"
#include "service/db/queued_writes.h"
#include "service/gui_requests/auto_tiding_table.h"
#include "service/gui_requests/launch_app.h"
#include "service/state/globals.h"
#include "service/state/service_times.h"
#include "service/log/clog.h"
#include "service/session/session.h"
#include "service/transfer/link_stream.h"
#include "service/transfer/trans_session.h"

namespace {

// The division rounds down, so only whole rows are sent.
constexpr size_t kMaxTransLogRows = kMaxFolderListText / kTransLogRowSize;

std::mutex g_ClockMutex;
std::function<std::string()> g_Clock;

std::string NowText() {
  std::lock_guard lock(g_ClockMutex);
  // The clock runs with the mutex held, so it must not call SetShowClock, which would deadlock. An
  // empty function brings back GetTimeString.
  return g_Clock ? g_Clock() : GetTimeString();
}

// With no default encoding, or with "en", text passes through unchanged in both directions.
bool NoConversion() { return g_DefaultEncoding.empty() || g_DefaultEncoding == "en"; }

// Text from the GUI (UTF-8) in the default encoding; what cannot be converted is dropped.
std::string FromGuiText(const std::string& utf8) {
  return NoConversion() ? utf8 : ConvertCharset("utf-8", g_DefaultEncoding + "//IGNORE", utf8);
}

std::string ToGuiText(const std::string& local) {
  return NoConversion() ? local : ConvertCharset(g_DefaultEncoding, "utf-8", local);
}

// A body up to its first NUL (the whole body when it has none).
std::string BodyText(std::span<const uint8_t> body) {
  const char* start = reinterpret_cast<const char*>(body.data());
  // strnlen stops at the end of the body, so a missing NUL does not read past it: the bytes 'a',
  // 'b', 0, 'c' give "ab". An empty body is tested first because its data pointer may be null.
  return body.empty() ? std::string() : std::string(start, strnlen(start, body.size()));
}

// A zero-filled reply of body_size bytes behind the request's header. false, logged, when
// memory runs out; the handler then returns 273 without a reply.
bool NewReply(const MsgHeader& header, size_t body_size, std::vector<uint8_t>& reply,
              const char* function) {
  try {
    reply.assign(kMsgHeaderSize + body_size, 0);
  } catch (const std::bad_alloc&) {
    reply.clear();
    VLOG_AS(function, kTagShow, kLogError, "Allocate memory error.");
    return false;
  }
  // The length field counts the header as well as the body and has 16 bits, so callers must keep
  // the sum within 65535. The folder list and the transfer log are cut to a limit before they get
  // here.
  EncodeMsgHeader({static_cast<uint16_t>(reply.size()), header.opcode, header.id}, reply.data());
  return true;
}

bool NewReply(const Request& request, size_t body_size, std::vector<uint8_t>& reply,
              const char* function) {
  return NewReply(request.header, body_size, reply, function);
}

// A reply of the request's opcode and id carrying body.
int ReplyBody(const Request& request, std::span<const uint8_t> body, std::vector<uint8_t>& reply,
              const char* function) {
  if (!NewReply(request, body.size(), reply, function)) return kResultOutOfMemory;
  std::copy(body.begin(), body.end(), reply.begin() + kMsgHeaderSize);
  return 0;
}

int ReplyU32(const Request& request, uint32_t value, std::vector<uint8_t>& reply,
             const char* function) {
  return ReplyBody(request, EncodeCodeReply(value), reply, function);
}

// The transfer log is read and cleared by the database's writer, behind the rows of the
// transfers that ended before the request, so the answer counts them all; the loop serves on
// meanwhile, and the answer keeps its place among the link's replies. make builds the reply.
using LogReplyMaker = std::function<void(const MsgHeader& header, std::vector<uint8_t>& reply)>;
void AnswerAfterQueuedWrites(const Request& request, LogReplyMaker make) {
  StartMadeReply(
      request.link,
      [header = request.header, make = std::move(make)](std::stop_token) {
        MadeReply made;
        make(header, made.reply);
        return made;
      },
      AfterQueuedDbWrites);
}

int ReplyText(const Request& request, const std::string& text, std::vector<uint8_t>& reply,
              const char* function) {
  return ReplyBody(request, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                   reply, function);
}

// Logs under the calling handler's name and builds no reply; the caller just returns the code.
int NoBody(const char* function) {
  VLOG_AS(function, kTagShow, kLogError, "Input msg buffer pointer is null.");
  return kResultNoBody;
}

// The folder list of paths in the default encoding, sent as UTF-8.
std::string FolderListForGui(const std::vector<std::string>& local_paths, const char* function) {
  std::vector<std::string> paths;
  paths.reserve(local_paths.size());
  // Conversion comes before the list is built, because the size limit applies to the bytes sent
  // and UTF-8 may need more of them: a Chinese character of 2 bytes in GBK takes 3.
  for (const std::string& path : local_paths) paths.push_back(ToGuiText(path));
  FolderList list = BuildFolderList(paths, kMaxFolderListText);
  if (list.dropped != 0)
    VLOG_AS(function, kTagShow, kLogWarning,
            "folder list cut after %zu paths, %zu left out: a reply holds at most %zu bytes.",
            list.count, list.dropped, kMaxFolderListText);
  return list.text;
}

std::string JoinFolder(const std::string& folder, const std::string& name) {
  // Avoids a doubled slash: "/" and "home" give "/home", "/srv" and "www" give "/srv/www".
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

}  // namespace

void SetShowClock(std::function<std::string()> now) {
  std::lock_guard lock(g_ClockMutex);
  g_Clock = std::move(now);
}

// Sends back the stored account and password; the log line names only the account.
int Show_GetLogOnInfo(const Request& request, std::vector<uint8_t>& reply) {
  std::string account, password;
  GetUsernfo(account, password);
  VLOG_DEBUG(kTagShow, "Show_GetLogOnInfo username %s pwd ", account.c_str());
  return ReplyBody(request, EncodeLogOnInfo({account, password}), reply, __func__);
}

// Answers from the stored code without contacting the server. Show_LogOn and Show_LogOut both set
// it.
int Show_LogOnStatues(const Request& request, std::vector<uint8_t>& reply) {
  uint32_t code = GetLogOnRtn();
  VLOG_DEBUG(kTagShow, "Show_LogOnStatues statues %d ", static_cast<int>(code));
  return ReplyU32(request, code, reply, __func__);
}

// Replaces the stored account and logs on with it. The checks come first, so a refused request
// neither logs the current account out nor changes what is stored. From the checks on, each exit
// also puts a code into the reply, so the GUI learns the outcome.
int Show_LogOn(const Request& request, std::vector<uint8_t>& reply) {
  // Must precede the padding, which would turn an empty body into a valid record with an empty
  // account.
  if (request.body.empty()) return NoBody(__func__);
  // The GUI sends 63 of the 64 bytes; the missing ones read as zero.
  const LogOnInfo info = *DecodeLogOnInfo(ZeroPadded<kLogOnInfoSize>(request.body));
  const std::string& account = info.user;
  const std::string& password = info.psw;
  VLOG_DEBUG(kTagShow, "Show_LogOn username %s", account.c_str());

  if (account.empty() || password.empty()) {
    VLOG_ERROR(kTagShow, "user name or password is empty, user name %s.", account.c_str());
    ReplyU32(request, kResultNoAccount, reply, __func__);
    return kResultNoAccount;
  }
  // Both go into SQL-backed storage and to the server; such characters are refused outright.
  if (CheckSqlChars(account) != 0 || CheckSqlChars(password) != 0) {
    VLOG_ERROR(kTagShow, "user name or password holds a refused character, user name %s.",
               account.c_str());
    ReplyU32(request, kResultNoServerChosen, reply, __func__);
    return kResultNoServerChosen;
  }

  ServerEntry server = GetCurrentServer();
  // LogOut receives only the server's address and no account, so it is called before
  // WriteLogOnInfo replaces the stored one.
  LogOut(server.host, server.port);

  if (WriteLogOnInfo(info) != 0) {
    VLOG_ERROR(kTagShow, "write log on info to db error.");
    ReplyU32(request, kResultAccountNotStored, reply, __func__);
    return kResultAccountNotStored;
  }

  // A server is selected only when none is current; otherwise the new account logs on at the
  // server already in use.
  if (server.host.empty()) {
    ServerEntry chosen;
    if (getSVInfo(chosen) != 0) {
      VLOG_ERROR(kTagShow, "select server error.");
      ReplyU32(request, kResultNoServerChosen, reply, __func__);
      return -1;
    }
    SetCurrentServer(chosen);
    server = GetCurrentServer();
    VLOG_INFO(kTagCommLib, "login on server :%s", server.host.c_str());
  }

  int rc = LogOn(server.host, server.port);
  // The same code is kept for Show_LogOnStatues and sent in the reply. A refused log-on is
  // therefore an answer, not a handler failure: the handler still returns 0 if the reply could be
  // built.
  SetLogOnRtn(static_cast<uint32_t>(rc));
  SetSVInfo();
  SetPowerOnInfo();
  VLOG_DEBUG(kTagShow, "Show_LogOn return code %d ", rc);
  int sent = ReplyU32(request, static_cast<uint32_t>(rc), reply, __func__);
  return sent != 0 ? sent : 0;
}

int Show_GetDefShare(const Request& request, std::vector<uint8_t>& reply) {
  // Starts zeroed, so a field that is not filled in decodes as an empty string. The array has the
  // exact record size, which is why the decoded result is used without a test.
  std::array<uint8_t, kDefShareInfoSize> fields{};
  ParseDefaultDirToBuffers(fields);
  DefShareInfo dirs = *DecodeDefShareInfo(fields);
  // The fields are unpacked, converted one by one and packed again, since converting the record as
  // a whole would move the field borders.
  if (!NoConversion())
    for (std::string& dir : dirs) dir = ConvertCharset(g_DefaultEncoding, "utf-8", dir);
  // Field order: def, def_pic, def_music, def_video, def_doc, def_instant.
  VLOG_DEBUG(kTagShow,
             "Show_GetDefShare Default %s, DefaultDoc %s, DefaultMusic %s, DefaultPic %s, "
             "DefaultVideo %s, DefInstant %s",
             dirs[0].c_str(), dirs[4].c_str(), dirs[2].c_str(), dirs[1].c_str(), dirs[3].c_str(),
             dirs[5].c_str());
  return ReplyBody(request, EncodeDefShareInfo(dirs), reply, __func__);
}

int Show_SetDefShare(const Request& request, std::vector<uint8_t>& reply) {
  std::optional<DefShareInfo> asked = DecodeDefShareInfo(request.body);
  // A body that does not decode changes no folder and gets no reply.
  if (!asked) return NoBody(__func__);
  for (std::string& dir : *asked) dir = FromGuiText(dir);
  const std::array<uint8_t, kDefShareInfoSize> fields = EncodeDefShareInfo(*asked);
  // Logged as stored: cut to their fields.
  const DefShareInfo dirs = *DecodeDefShareInfo(fields);
  VLOG_DEBUG(kTagShow,
             "Show_SetDefShare Default %s, DefaultDoc %s, DefaultMusic %s, DefaultPic %s, "
             "DefaultVideo %s, DefInstant",
             dirs[0].c_str(), dirs[4].c_str(), dirs[2].c_str(), dirs[1].c_str(), dirs[3].c_str());
  // A failure here is logged and its code sent to the GUI; the handler's own result only tells
  // whether the reply was built.
  int rc = SetDefaultDir(fields);
  if (rc != 0) VLOG_ERROR(kTagShow, "set def dir error.");
  return ReplyU32(request, static_cast<uint32_t>(rc), reply, __func__);
}

int Show_GetShare(const Request& request, std::vector<uint8_t>& reply) {
  std::vector<std::string> shared;
  ParseShareInfo(shared);
  std::string text = FolderListForGui(shared, __func__);
  VLOG_DEBUG(kTagShow, "Show_GetShare %s", text.c_str());
  return ReplyText(request, text, reply, __func__);
}

int Show_SetShare(const Request& request, std::vector<uint8_t>& reply) {
  // Without a body the list is emptied.
  std::string text = FromGuiText(BodyText(request.body));
  std::vector<std::string> paths;
  for (std::string& piece : SplitFolderList(text))
    if (!piece.empty()) paths.push_back(std::move(piece));
  VLOG_DEBUG(kTagShow, "Show_SetShare:");
  for (const std::string& path : paths) VLOG_DEBUG(kTagShow, "%s", path.c_str());
  int rc = SetShareInfo(paths);
  return ReplyU32(request, static_cast<uint32_t>(rc), reply, __func__);
}

// Lists one level of the folder tree: the root for an empty body, otherwise the subfolders of the
// folder named in the body. A folder that yields no names gives a reply with an empty body.
int Show_GetPath(const Request& request, std::vector<uint8_t>& reply) {
  std::vector<std::string> paths;
  if (request.body.empty()) {
    // The one root of the file system stands for the list of drives.
    paths.push_back("/");
  } else {
    std::string folder = BodyText(request.body);
    if (folder.size() > kMaxFolderPathText) folder.resize(kMaxFolderPathText);
    // The folder is looked up in the default encoding, and FolderListForGui converts the joined
    // paths back for the reply.
    folder = FromGuiText(folder);
    std::vector<std::string> names;
    ListSubFolders(folder, names);
    // ListSubFolders fills in names, while the GUI is sent full paths it can pass back in its next
    // request.
    for (const std::string& name : names) paths.push_back(JoinFolder(folder, name));
  }
  std::string text = FolderListForGui(paths, __func__);
  VLOG_DEBUG(kTagShow, "Show_GetPath %s", text.c_str());
  return ReplyText(request, text, reply, __func__);
}

int Show_GetTransLog(const Request& request, std::vector<uint8_t>&) {
  AnswerAfterQueuedWrites(request, [](const MsgHeader& header, std::vector<uint8_t>& reply) {
    // Named by hand, because __func__ inside the lambda would give the lambda's call operator.
    const char* function = "Show_GetTransLog";
    std::vector<TransLogRow> rows;
    GetTransLog(rows);
    VLOG_AS(function, kTagShow, kLogDebug, "Show_GetTransLog log count %d",
            static_cast<int>(rows.size()));
    // The wire has 32 bits for the size, and one frame holds at most kMaxTransLogRows rows.
    std::erase_if(rows,
                  [](const TransLogRow& row) { return row.size < 0 || row.size > 0xFFFFFFFF; });
    if (rows.size() > kMaxTransLogRows) {
      VLOG_AS(function, kTagShow, kLogWarning,
              "transfer log cut to %zu of %zu rows: a reply holds no more.", kMaxTransLogRows,
              rows.size());
      rows.resize(kMaxTransLogRows);
    }
    // Without memory the reply stays empty. Otherwise it has room for exactly the remaining rows,
    // and out moves on by one encoded row per turn.
    if (!NewReply(header, rows.size() * kTransLogRowSize, reply, function)) return;
    auto out = reply.begin() + kMsgHeaderSize;
    for (const TransLogRow& row : rows) {
      const auto bytes = EncodeTransLogRow(
          {row.type, row.status, static_cast<uint32_t>(row.size), row.time, ToGuiText(row.file)});
      out = std::copy(bytes.begin(), bytes.end(), out);
    }
  });
  // Means only that the answer was queued; errors while making it show up in the log, not here.
  return 0;
}

int Show_GetIsTraning(const Request& request, std::vector<uint8_t>& reply) {
  int downloads = GetDownLoadCount();
  size_t sessions = TransSessionCount();
  VLOG_DEBUG(kTagShow, "Show_GetIsTraning DownLoad %d UpLoad %d", downloads,
             static_cast<int>(sessions));
  // Uploads come first, then downloads. Both are limited to 16 bits instead of wrapping: 70000
  // sessions are sent as 65535, and a download count of -1 as 0.
  TransCounters counters{static_cast<uint16_t>(std::min<size_t>(sessions, 0xFFFF)),
                         static_cast<uint16_t>(std::clamp(downloads, 0, 0xFFFF))};
  return ReplyBody(request, EncodeTransCounters(counters), reply, __func__);
}

// Judges the phone by the age of its last heartbeat: 0 means linked, -1 not linked or never heard
// from. On the wire -1 is 0xFFFFFFFF.
int Show_GetIsMobileLinked(const Request& request, std::vector<uint8_t>& reply) {
  int linked = -1;
  std::string last = GetLastHBTime();
  if (last.empty()) {
    VLOG_DEBUG(kTagShow, "Show_GetIsMobileLinked no recv any heart beat.");
  } else {
    // The absolute value keeps the test meaningful after the clock was set back, when the last
    // heartbeat lies in the future.
    long long diff = std::llabs(static_cast<long long>(ParseTimeString(NowText())) -
                                static_cast<long long>(ParseTimeString(last)));
    VLOG_DEBUG(kTagShow, "Show_GetIsMobileLinked time diff %lld", diff);
    // The limit itself still counts as linked: a difference of 30 against a window of 30 gives 0,
    // while 31 gives -1.
    linked = diff > g_ServiceTimes.mobile_window.count() ? -1 : 0;
  }
  VLOG_DEBUG(kTagShow, "Show_GetIsMobileLinked  iIsMobileLineked %d", linked);
  return ReplyU32(request, static_cast<uint32_t>(linked), reply, __func__);
}

int Show_GetSysType(const Request& request, std::vector<uint8_t>& reply) {
  VLOG_DEBUG(kTagShow, "Show_GetSysType DownLoad %d ", static_cast<int>(g_DeviceType));
  return ReplyU32(request, g_DeviceType, reply, __func__);
}

// Logs out at the server before the stored account is cleared, then sets the status that
// Show_LogOnStatues reports. The reply carries the result of clearing the stored account.
int Show_LogOut(const Request& request, std::vector<uint8_t>& reply) {
  VLOG_DEBUG(kTagShow, "%s ", "Show_LogOut");
  ServerEntry server = GetCurrentServer();
  LogOut(server.host, server.port);
  int rc = ClearLogOnInfo();
  SetLogOnRtn(kResultNoAccount);
  return ReplyU32(request, static_cast<uint32_t>(rc), reply, __func__);
}

int Show_ClearLog(const Request& request, std::vector<uint8_t>&) {
  AnswerAfterQueuedWrites(request, [](const MsgHeader& header, std::vector<uint8_t>& reply) {
    // Runs behind the rows already queued, so transfers that ended before the request are cleared
    // too and do not reappear afterwards.
    int rc = ClearLog();
    VLOG_AS("Show_ClearLog", kTagShow, kLogDebug, "Show_ClearLog %d ", rc);
    const auto body = EncodeCodeReply(static_cast<uint32_t>(rc));
    if (!NewReply(header, body.size(), reply, "Show_ClearLog")) return;
    std::copy(body.begin(), body.end(), reply.begin() + kMsgHeaderSize);
  });
  return 0;
}

int Show_GetPwd(const Request& request, std::vector<uint8_t>& reply) {
  return ReplyBody(request, EncodeShowText(GetPsw()), reply, __func__);
}

int Show_SetPwd(const Request& request, std::vector<uint8_t>& reply) {
  // No body empties the password; a body cut short of its field must not, so it is refused.
  std::string password;
  if (!request.body.empty()) {
    std::optional<std::string> text = DecodeShowText(request.body);
    if (!text) return NoBody(__func__);
    password = std::move(*text);
  }
  int rc = SetPsw(password);
  return ReplyU32(request, static_cast<uint32_t>(rc), reply, __func__);
}

int Show_GetMac(const Request& request, std::vector<uint8_t>& reply) {
  return ReplyBody(request, EncodeShowText(g_MacText), reply, __func__);
}

// Serves both opcodes of the switch. Reading answers with one byte; setting sends no reply, and
// its result is only the return value.
int Show_AutoTiding(const Request& request, std::vector<uint8_t>& reply) {
  if (request.header.opcode == op::Show_GetAutoTiding) {
    std::string status;
    if (GetTidingStatusByType(kTidingByDate, status) != 0) return -1;
    if (!NewReply(request, 1, reply, __func__)) return kResultOutOfMemory;
    // The character itself is sent, so "1" becomes the byte 49, not 1. A NULL status reads as an
    // empty string and is sent as 0.
    reply[kMsgHeaderSize] = status.empty() ? 0 : static_cast<uint8_t>(status[0]);
    return 0;
  }
  if (request.header.opcode != op::Show_SetAutoTiding || request.body.empty()) return 0;
  const char value = static_cast<char>(request.body[0]);
  // Any other value leaves the stored status as it is and still returns 0.
  if (value != '0' && value != '1') return 0;
  return SetTidingStatusByType(kTidingByDate, std::string(1, value)) == 0 ? 0 : -1;
}

int Show_Exec(const Request& request, std::vector<uint8_t>&) {
  // Four bytes of session id and at least one character of command line.
  if (request.body.size() < 5) return 0;
  // The result is not passed on: the GUI gets no reply whether or not the program was started.
  LaunchAppIntoDifferentSession(request.body);
  return 0;
}

int GetVerAndType(const Request& request, std::vector<uint8_t>& reply) {
  // A host name that cannot be read is sent as an empty string, so the version and device id still
  // arrive.
  std::string host_name = ReadPcHostName().value_or("");
  VersionRecord version{static_cast<uint16_t>(kDeviceTypePc), PROTOCOL_MARK, GetDeviceId(),
                        host_name};
  return ReplyBody(request, EncodeVersionRecord(version), reply, __func__);
}
