#include "service/share/share_requests.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "common/str_util.h"
#include "common/wire.h"
#include "service/db/database.h"
#include "service/device/peer_login.h"
#include "service/gui_requests/folder_list.h"
#include "service/host/globals.h"
#include "service/log/clog.h"
#include "service/session/session.h"
#include "service/share/peer_reply.h"
#include "service/share/share_table.h"
#include "service/transfer/phone_path.h"

namespace {

constexpr uint16_t kOpServerShare = 0x4001;
constexpr uint16_t kOpServerCancel = 0x4002;
constexpr size_t kShareKeySize = 10;
constexpr size_t kPathField = 256;
constexpr size_t kDescriptionField = 64;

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

// The friend accounts of the slots behind a head: at most count, and only slots that arrived
// whole.
std::vector<std::string> ReadFriendSlots(std::span<const uint8_t> slots, uint16_t count) {
  std::vector<std::string> friends;
  for (size_t i = 0; i < count && (i + 1) * kFriendSlotSize <= slots.size(); ++i)
    friends.push_back(GetText(slots.data() + i * kFriendSlotSize, kFriendSlotSize));
  return friends;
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
  PutText(&record[168], kPathField, head.path);
  PutText(&record[424], kDescriptionField, head.description, false);
  for (size_t i = 0; i < new_friends.size(); ++i)
    PutText(&record[kServerShareRecordSize + i * kFriendSlotSize], kFriendSlotSize, new_friends[i],
            false);
  return record;
}

void AnswerShare(const Request& request, uint16_t result, const std::string& key) {
  uint8_t body[kShareReplySize] = {};
  PutU16(body, result);
  PutText(body + 2, kShareKeySize, key, false);
  SendPeerReply(request.link, request.header, body);
}

void AnswerCancel(const Request& request, uint16_t result) {
  uint8_t body[kCancelReplySize] = {};
  PutU16(body, result);
  SendPeerReply(request.link, request.header, body);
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
  if (!reply || reply->size() < 2 || GetU16(reply->data()) != 0) return {kShareFailed, ""};
  std::string key = GetText(reply->data() + 2, std::min(kShareKeySize, reply->size() - 2));
  // A share that is not recorded would not be served, so it is not reported as made.
  if (Share_InsertRecord(head, key, same.new_friends, account) != 0) return {kShareFailed, ""};
  return {0, key};
}

// 0x4008 and 0x4015: one reply per record, or one empty reply.
int AllShares(const Request& request, const char* function) {
  if (!MayServe(request)) return kResultNoDeviceLogin;
  if (request.body.size() < kAllSharesRequestSize) return NoBody(function);
  const uint16_t mode = GetU16(request.body.data());
  std::vector<ShareFileInfo> rows = Share_GetAllShareList(mode, Account());
  uint8_t body[kAllSharesReplySize] = {};
  if (rows.empty()) {
    SendPeerReply(request.link, request.header, body);
    return 0;
  }
  for (const ShareFileInfo& row : rows) {
    std::fill(std::begin(body), std::end(body), 0);
    PutU16(body, 1);
    PutU16(body + 2, static_cast<uint16_t>(std::min<size_t>(rows.size(), 0xFFFF)));
    PutShareFileInfo(row, body + 14);
    if (SendPeerReply(request.link, request.header, body) != 0) return -1;
  }
  return 0;
}

}  // namespace

int Share_ReQuest(const Request& request, std::vector<uint8_t>&) {
  if (!MayServe(request)) return kResultNoDeviceLogin;
  if (request.body.size() < kShareHeadSize) {
    AnswerShare(request, kShareFailed, "");
    return NoBody(__func__);
  }
  try {
    const uint8_t* body = request.body.data();
    ShareRequestHead head;
    head.mode = GetU16(body);
    const uint16_t count = GetU16(body + 2);
    head.time = GetU32(body + 4);
    head.description = GetText(body + 264, kDescriptionField);
    std::vector<std::string> friends =
        ReadFriendSlots(request.body.subspan(kShareHeadSize), count);

    const bool from_gui = IsLocalGui(request.link);
    head.path = ShareFolder(GetText(body + 8, kPathField), from_gui, true);
    // The record's path field keeps its terminator.
    if (head.path.empty() || head.path.size() >= kPathField) {
      VLOG_WARNING(kTagIntranet, "share of a folder that cannot be shared refused.");
      AnswerShare(request, kShareFailed, "");
      return 0;
    }
    auto [result, key] = Share(head, friends);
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
  if (request.body.size() < kCancelHeadSize) {
    AnswerCancel(request, kShareFailed);
    return NoBody(__func__);
  }
  const uint8_t* body = request.body.data();
  const std::string raw_path = GetText(body, kPathField);
  const uint16_t mode = GetU16(body + 256);
  const uint16_t count = GetU16(body + 258);
  std::vector<std::string> friends = ReadFriendSlots(request.body.subspan(kCancelHeadSize), count);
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
  PutText(&record[64], kPathField, raw_path, false);
  PutU16(&record[320], mode);
  PutU16(&record[322], static_cast<uint16_t>(friends.size()));
  for (size_t i = 0; i < friends.size(); ++i)
    PutText(&record[kServerCancelRecordSize + i * kFriendSlotSize], kFriendSlotSize, friends[i],
            false);
  std::optional<std::vector<uint8_t>> reply =
      AskServer(server, kOpServerCancel, record, kCancelReplySize);
  if (!reply || reply->size() < 2 || GetU16(reply->data()) != 0) {
    AnswerCancel(request, kShareFailed);
    return 0;
  }
  AnswerCancel(request, Share_DelRecord(path, mode, friends) == 0 ? 0 : kShareFailed);
  return 0;
}

int Share_GetShareListReQuest(const Request& request, std::vector<uint8_t>&) {
  if (!MayServe(request)) return kResultNoDeviceLogin;
  if (request.body.size() < kShareListRequestSize) return NoBody(__func__);
  const uint16_t mode = GetU16(request.body.data());
  std::string key_or_friend = GetText(request.body.data() + 2, kShareListRequestSize - 2);
  if (mode == kShareModePublic) StrToUpper(key_or_friend.data());
  std::vector<std::string> paths = Share_GetShareList(mode, key_or_friend, Account());

  FolderList list =
      BuildFolderList(paths, MaxFrameOnLink(request.link) - kMsgHeaderSize - kShareListHeadSize);
  if (list.dropped != 0)
    VLOG_WARNING(kTagIntranet, "share list cut after %zu paths, %zu left out: a reply holds no more.",
                 list.count, list.dropped);
  VLOG_DEBUG(kTagIntranet, "share-file dir size: %d info :%s", static_cast<int>(list.count),
             list.text.c_str());
  std::vector<uint8_t> body(kShareListHeadSize + list.text.size(), 0);
  PutU16(&body[0], static_cast<uint16_t>(list.count));
  PutU16(&body[2], static_cast<uint16_t>(list.count));
  PutU16(&body[4], static_cast<uint16_t>(list.text.size()));
  std::copy(list.text.begin(), list.text.end(), body.begin() + kShareListHeadSize);
  return SendPeerReply(request.link, request.header, body) == 0 ? 0 : -1;
}

int Share_GetAllShareListReQuest(const Request& request, std::vector<uint8_t>&) {
  return AllShares(request, __func__);
}

int Share_ReqClearShare(const Request& request, std::vector<uint8_t>&) {
  return AllShares(request, __func__);
}
