// The share requests that the GUI and phones send to the service, their replies and the share
// record: opcodes, record sizes and layouts, and the encoders and decoders both sides use.
// Integers are big-endian; texts are NUL-padded. Decoders read only what arrived: a body shorter
// than its fixed part is no body (nullopt), and friend slots are taken only while whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Opcodes, named after the handlers that serve them.
namespace op {
inline constexpr uint16_t Share_ReQuest = 0x4001;
inline constexpr uint16_t Share_CancleReQuest = 0x4002;
inline constexpr uint16_t Share_GetShareListReQuest = 0x4006;
inline constexpr uint16_t Share_GetAllShareListReQuest = 0x4008;
inline constexpr uint16_t SHARE_CLEAR_REQUEST = 0x4015;  // Share_ReqClearShare
}  // namespace op

inline constexpr uint16_t kShareModePublic = 0;
inline constexpr uint16_t kShareModePrivate = 1;
inline constexpr uint16_t kShareModeAll = 2;  // only in the all-shares request

// The service makes the share table with this statement; the command tool makes it the same way
// when it carries share records into a database that lacks the table.
inline constexpr const char* kCreateShareTableSql =
    "create table vd_share_file(sharePath char(256),shareMode char(4),shareTime char(20),"
    "shareDescri char(128),shareTo char(32),shareKey char(20),shareStart char(20),"
    "shareFrom char(32));";

inline constexpr size_t kFriendSlotSize = 32;  // one friend's account, NUL-padded
inline constexpr size_t kSharePathSize = 256;
inline constexpr size_t kShareDescriptionSize = 64;
inline constexpr size_t kShareKeySize = 10;
inline constexpr uint16_t kShareFailed = 0xFFFF;

// ---- share request (0x4001): mode u16 at 0, friend count u16 at 2, time u32 at 4, path at 8,
// description at 264, 100 zero bytes at 328, then the friend slots
inline constexpr size_t kShareHeadSize = 428;
struct ShareRequest {
  uint16_t mode = kShareModePublic;
  uint32_t time = 0;
  std::string path;  // as sent: may start with a default-folder marker
  std::string description;
  std::vector<std::string> friends;
};
// The description is cut to 63 bytes; an account longer than its slot goes as 32 zero bytes.
// nullopt for a path that does not fit its field: a cut path would share another folder.
std::optional<std::vector<uint8_t>> EncodeShareRequest(const ShareRequest& request);
// The friends are the slots the count names, as far as they arrived whole.
std::optional<ShareRequest> DecodeShareRequest(std::span<const uint8_t> body);

// ---- cancel request (0x4002): path at 0, mode u16 at 256, friend count u16 at 258, 256 zero
// bytes at 260, then the friend slots
inline constexpr size_t kCancelHeadSize = 516;
struct CancelRequest {
  std::string path;
  uint16_t mode = kShareModePublic;
  std::vector<std::string> friends;
};
// nullopt for a path that does not fit its field.
std::optional<std::vector<uint8_t>> EncodeCancelRequest(const CancelRequest& request);
std::optional<CancelRequest> DecodeCancelRequest(std::span<const uint8_t> body);

// ---- share list request (0x4006): mode u16 at 0, then the share key (public) or the friend's
// account (private), NUL-padded to the end
inline constexpr size_t kShareListRequestSize = 104;
struct ShareListRequest {
  uint16_t mode = kShareModePublic;
  std::string key_or_friend;
};
std::optional<ShareListRequest> DecodeShareListRequest(std::span<const uint8_t> body);

// ---- all-shares request (0x4008, 0x4015): mode u16 at 0, 68 bytes not read
inline constexpr size_t kAllSharesRequestSize = 70;
std::optional<uint16_t> DecodeAllSharesRequest(std::span<const uint8_t> body);

// ---- share reply (0x4001): result u16 at 0, share key char[10] at 2, 24 zero bytes
inline constexpr size_t kShareReplySize = 36;
struct ShareReply {
  uint16_t result = 0;
  std::string key;
};
std::array<uint8_t, kShareReplySize> EncodeShareReply(const ShareReply& reply);
std::optional<ShareReply> DecodeShareReply(std::span<const uint8_t> body);

// ---- cancel reply (0x4002): result u16 at 0, 56 zero bytes
inline constexpr size_t kCancelReplySize = 58;
std::array<uint8_t, kCancelReplySize> EncodeCancelReply(uint16_t result);
std::optional<uint16_t> DecodeCancelReply(std::span<const uint8_t> body);

// ---- share list reply (0x4006): u16 n, u16 n, u16 text length, u16 0, u32 0, u32 0, then the
// folder list text
inline constexpr size_t kShareListHeadSize = 16;
std::vector<uint8_t> EncodeShareListReply(uint16_t count, std::string_view text);

// ---- ShareFileInfo, one vd_share_file row on the wire: shareMode as u16 at 0, shareKey
// char[10] at 2, the low 16 bits of shareTime at 12, 2 zero bytes, sharePath char[256] at 16,
// shareDescri char[64] at 272, shareTo char[32] at 336, 12 zero bytes at 368
inline constexpr size_t kShareFileInfoSize = 380;
// One vd_share_file row, in column order.
struct ShareFileInfo {
  std::string path;
  std::string mode;
  std::string time;
  std::string description;
  std::string to;
  std::string key;
  std::string start;
  std::string from;
};
// Each text cut to its field, without terminator when it needs the whole field.
std::array<uint8_t, kShareFileInfoSize> EncodeShareFileInfo(const ShareFileInfo& row);

// ---- all-shares reply (0x4008, 0x4015), one per record: u16 1, u16 record count, 10 zero
// bytes, ShareFileInfo. With no record, one reply of 394 zero bytes.
inline constexpr size_t kAllSharesReplySize = 394;
std::array<uint8_t, kAllSharesReplySize> EncodeAllSharesReply(uint16_t count,
                                                              const ShareFileInfo& row);
