#include "service/share/share_requests.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "common/gui_protocol.h"
#include "common/str_util.h"
#include "common/wire.h"
#include "service/db/database.h"
#include "service/device/peer_login.h"
#include "service/state/globals.h"
#include "service/log/clog.h"
#include "service/session/session.h"
#include "service/share/peer_reply.h"
#include "service/share/share_table.h"
#include "service/transfer/phone_path.h"

namespace {

constexpr uint16_t kOpServerShare = 0x4001;
constexpr uint16_t kOpServerCancel = 0x4002;

// The GUI on this PC, run by our own user: its share requests need no device login, and it may
// share any folder.
bool IsLocalGui(const Link& link) { return link.kind == LinkKind::kLocalTcp && link.gui_peer; }

// The gate of every share request: the local GUI and relayed requests pass; a phone on a LAN
// connection or a UDT channel must have logged in on that link.
bool MayServe(const Request& request) {
  return IsLocalGui(request.link) || PassDeviceLoginGate(request);
}

int NoBody(const char* function) {
  VLOG_AS(function, kTagIntranet, kLogError, "Input msg buffer pointer is null.");
  return kResultNoBody;
}

// The folder a share request names, in UTF-8 with a default-folder marker resolved. A phone's
// folder must lie in what is shared with phones already; the local GUI may name any folder.
// Empty when the folder may not be shared.
std::string ShareFolder(const std::string& raw, bool from_gui, bool check_shared) {
  if (from_gui) return FromDefaultMarkerPathUtf8(raw);
  PhonePath folder = ConvertPhonePath(raw);
  if (folder.state != PhonePathState::kOk) return {};
  if (check_shared && CheckPhoneFolder(folder) != 0) return {};
  return ToPhoneText(folder.path);
}

std::string Account() {
  std::string account, password;
  GetUsernfo(account, password);
  return account;
}

// The device server to send a share request to. When none has been chosen yet, one is chosen
// and logged on to first: 0, or the log-on's result.
int ShareServer(ServerEntry& server) {
  server = GetCurrentServer();
  if (!server.host.empty()) return 0;
  ServerEntry chosen;
  if (getSVInfo(chosen) == 0) SetCurrentServer(chosen);
  server = GetCurrentServer();
  return LogOn(server.host, server.port);
}

// The server's reply body, read no further than limit bytes; nullopt when the request failed or
// the reply had no body.
std::optional<std::vector<uint8_t>> AskServer(const ServerEntry& server, uint16_t opcode,
                                              const std::vector<uint8_t>& record, size_t limit) {
  ServerReply reply;
  if (OS_SendRequest(MakeServerMsgHeader(opcode, record.size()), server.host, server.port, record,
                     reply) != 0 ||
      reply.body.empty())
    return std::nullopt;
  if (reply.body.size() > limit) reply.body.resize(limit);
  return reply.body;
}

std::vector<uint8_t> ServerShareRecord(const ShareRequestHead& head,
                                       const std::vector<std::string>& new_friends,
                                       const std::string& account) {
  const size_t slots = new_friends.empty() ? 0 : new_friends.size() * kFriendSlotSize + 1;
  std::vector<uint8_t> record(kServerShareRecordSize + slots, 0);
  PutText(&record[0], 32, account);
  PutText(&record[32], 64, ReadPcHostName().value_or(""));
  PutText(&record[96], 64, GetDeviceId());
  PutU16(&record[160], head.mode);
  PutU16(&record[162], static_cast<uint16_t>(new_friends.size()));
  PutU32(&record[164], head.time);
  PutText(&record[168], kSharePathSize, head.path);
  PutText(&record[424], kShareDescriptionSize, head.description, false);
  for (size_t i = 0; i < new_friends.size(); ++i)
    PutText(&record[kServerShareRecordSize + i * kFriendSlotSize], kFriendSlotSize, new_friends[i],
            false);
  return record;
}

void AnswerShare(const Request& request, uint16_t result, const std::string& key) {
  SendPeerReply(request.link, request.header, EncodeShareReply({result, key}));
}

void AnswerCancel(const Request& request, uint16_t result) {
  SendPeerReply(request.link, request.header, EncodeCancelReply(result));
}

// The share itself, once the request is read; the result and key to answer.
std::pair<uint16_t, std::string> Share(const ShareRequestHead& head,
                                       const std::vector<std::string>& friends) {
  const std::string account = Account();
  SameShare same = Share_IsTheSameShare(head, friends, account);
  if (same.failed) return {kShareFailed, ""};
  if (head.mode == kShareModePublic && same.exists) return {0, same.key};
  if (head.mode != kShareModePublic && same.new_friends.empty()) return {0, ""};

  ServerEntry server;
  if (int rc = ShareServer(server); rc != 0) return {static_cast<uint16_t>(rc), ""};
  std::optional<std::vector<uint8_t>> reply = AskServer(
      server, kOpServerShare, ServerShareRecord(head, same.new_friends, account), kShareReplySize);
  if (!reply || reply->size() < 2) return {kShareFailed, ""};
  // The server answers with the fields of the share reply; what it leaves out reads as zero.
  const ShareReply answer = *DecodeShareReply(ZeroPadded<kShareReplySize>(*reply));
  if (answer.result != 0) return {kShareFailed, ""};
  // A share that is not recorded would not be served, so it is not reported as made.
  if (Share_InsertRecord(head, answer.key, same.new_friends, account) != 0)
    return {kShareFailed, ""};
  // A public key is kept in upper case; the new share's answer gives it as kept, so that the
  // code shown now is the one every later answer and list gives.
  std::string key = answer.key;
  if (head.mode == kShareModePublic) StrToUpper(key.data());
  return {0, key};
}

// 0x4008 and 0x4015: one reply per record, or one empty reply.
int AllShares(const Request& request, const char* function) {
  if (!MayServe(request)) return kResultNoDeviceLogin;
  std::optional<uint16_t> mode = DecodeAllSharesRequest(request.body);
  if (!mode) return NoBody(function);
  std::vector<ShareFileInfo> rows = Share_GetAllShareList(*mode, Account());
  if (rows.empty()) {
    const std::array<uint8_t, kAllSharesReplySize> none{};
    SendPeerReply(request.link, request.header, none);
    return 0;
  }
  const auto count = static_cast<uint16_t>(std::min<size_t>(rows.size(), 0xFFFF));
  for (const ShareFileInfo& row : rows)
    if (SendPeerReply(request.link, request.header, EncodeAllSharesReply(count, row)) != 0)
      return -1;
  return 0;
}

}  // namespace

int Share_ReQuest(const Request& request, std::vector<uint8_t>&) {
  if (!MayServe(request)) return kResultNoDeviceLogin;
  try {
    std::optional<ShareRequest> asked = DecodeShareRequest(request.body);
    if (!asked) {
      AnswerShare(request, kShareFailed, "");
      return NoBody(__func__);
    }
    ShareRequestHead head;
    head.mode = asked->mode;
    head.time = asked->time;
    head.description = asked->description;

    const bool from_gui = IsLocalGui(request.link);
    head.path = ShareFolder(asked->path, from_gui, true);
    // The record's path field keeps its terminator.
    if (head.path.empty() || head.path.size() >= kSharePathSize) {
      VLOG_WARNING(kTagIntranet, "share of a folder that cannot be shared refused.");
      AnswerShare(request, kShareFailed, "");
      return 0;
    }
    auto [result, key] = Share(head, asked->friends);
    AnswerShare(request, result, key);
  } catch (const std::bad_alloc&) {
    VLOG_ERROR(kTagUser, "Allocate memory error.");
    AnswerShare(request, kResultOutOfMemory, "");
    return kResultOutOfMemory;
  }
  return 0;
}

int Share_CancleReQuest(const Request& request, std::vector<uint8_t>&) {
  if (!MayServe(request)) return kResultNoDeviceLogin;
  std::optional<CancelRequest> asked = DecodeCancelRequest(request.body);
  if (!asked) {
    AnswerCancel(request, kShareFailed);
    return NoBody(__func__);
  }
  const std::string& raw_path = asked->path;
  const uint16_t mode = asked->mode;
  const std::vector<std::string>& friends = asked->friends;
  const std::string path = ShareFolder(raw_path, IsLocalGui(request.link), false);
  if (path.empty() || Share_HasRecord(path, Account(), mode) != 0) {
    VLOG_DEBUG(kTagIntranet, "no share record of this account to cancel.");
    return -1;
  }

  ServerEntry server;
  if (int rc = ShareServer(server); rc != 0) {
    AnswerCancel(request, static_cast<uint16_t>(rc));
    return 0;
  }
  std::vector<uint8_t> record(kServerCancelRecordSize + friends.size() * kFriendSlotSize, 0);
  PutText(&record[0], 64, GetDeviceId());
  PutText(&record[64], kSharePathSize, raw_path, false);
  PutU16(&record[320], mode);
  PutU16(&record[322], static_cast<uint16_t>(friends.size()));
  for (size_t i = 0; i < friends.size(); ++i)
    PutText(&record[kServerCancelRecordSize + i * kFriendSlotSize], kFriendSlotSize, friends[i],
            false);
  std::optional<std::vector<uint8_t>> reply =
      AskServer(server, kOpServerCancel, record, kCancelReplySize);
  if (!reply || reply->size() < 2 ||
      *DecodeCancelReply(ZeroPadded<kCancelReplySize>(*reply)) != 0) {
    AnswerCancel(request, kShareFailed);
    return 0;
  }
  AnswerCancel(request, Share_DelRecord(path, mode, friends) == 0 ? 0 : kShareFailed);
  return 0;
}

int Share_GetShareListReQuest(const Request& request, std::vector<uint8_t>&) {
  if (!MayServe(request)) return kResultNoDeviceLogin;
  std::optional<ShareListRequest> asked = DecodeShareListRequest(request.body);
  if (!asked) return NoBody(__func__);
  if (asked->mode == kShareModePublic) StrToUpper(asked->key_or_friend.data());
  std::vector<std::string> paths = Share_GetShareList(asked->mode, asked->key_or_friend, Account());

  FolderList list =
      BuildFolderList(paths, MaxFrameOnLink(request.link) - kMsgHeaderSize - kShareListHeadSize);
  if (list.dropped != 0)
    VLOG_WARNING(kTagIntranet, "share list cut after %zu paths, %zu left out: a reply holds no more.",
                 list.count, list.dropped);
  VLOG_DEBUG(kTagIntranet, "share-file dir size: %d info :%s", static_cast<int>(list.count),
             list.text.c_str());
  std::vector<uint8_t> body = EncodeShareListReply(static_cast<uint16_t>(list.count), list.text);
  return SendPeerReply(request.link, request.header, body) == 0 ? 0 : -1;
}

int Share_GetAllShareListReQuest(const Request& request, std::vector<uint8_t>&) {
  return AllShares(request, __func__);
}

int Share_ReqClearShare(const Request& request, std::vector<uint8_t>&) {
  return AllShares(request, __func__);
}
