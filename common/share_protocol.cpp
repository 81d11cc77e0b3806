/*
 * Turns share, cancel and listing messages into byte bodies with fixed layouts and back. Encoders
 * start from a zeroed buffer and write the fields at fixed offsets, so whatever they leave out
 * travels as zeros; decoders check the size first and then read. In requests that name friends,
 * one slot per account follows the head, and a count in the head tells the reader how many slots
 * to look for. Nothing is kept between calls.
 */
#include "common/share_protocol.h"

#include <algorithm>
#include <cstdlib>

#include "common/wire.h"

namespace {

constexpr size_t kShareToSize = 32;

// An account too long for its slot still gets one, left all zero, so the slots keep matching the
// friend count that the encoders put in the head.
void AppendFriendSlots(const std::vector<std::string>& friends, std::vector<uint8_t>& body) {
  for (const std::string& account : friends) {
    size_t at = body.size();
    body.resize(at + kFriendSlotSize, 0);
    // An account of exactly 32 bytes passes and fills its slot, with no room for a terminator.
    if (account.size() <= kFriendSlotSize)
      PutText(body.data() + at, kFriendSlotSize, account, false);
  }
}

// The accounts of the slots behind a head: at most count, and only slots that arrived whole.
std::vector<std::string> ReadFriendSlots(std::span<const uint8_t> slots, uint16_t count) {
  std::vector<std::string> friends;
  // The count comes from the sender, so the bytes present bound it too: with 70 bytes and a count
  // of 5, slots 0 and 1 end at 32 and 64, slot 2 would end at 96, and two friends come back.
  for (size_t i = 0; i < count && (i + 1) * kFriendSlotSize <= slots.size(); ++i)
    friends.push_back(GetText(slots.data() + i * kFriendSlotSize, kFriendSlotSize));
  return friends;
}

}  // namespace

std::optional<std::vector<uint8_t>> EncodeShareRequest(const ShareRequest& request) {
  // The longest path accepted is 255 bytes, which leaves one byte of the field for the terminator.
  if (request.path.size() >= kSharePathSize) return std::nullopt;
  std::vector<uint8_t> body(kShareHeadSize, 0);
  PutU16(body.data(), request.mode);
  PutU16(body.data() + 2, static_cast<uint16_t>(request.friends.size()));
  PutU32(body.data() + 4, request.time);
  PutText(body.data() + 8, kSharePathSize, request.path);
  PutText(body.data() + 264, kShareDescriptionSize, request.description);
  AppendFriendSlots(request.friends, body);
  return body;
}

std::optional<ShareRequest> DecodeShareRequest(std::span<const uint8_t> body) {
  // Past this check the fixed offsets below lie inside the body, and the subspan for the slots is
  // valid even when the body ends with the head; it is then empty.
  if (body.size() < kShareHeadSize) return std::nullopt;
  const uint8_t* head = body.data();
  // The values follow the member order of ShareRequest, not the wire order: the friend count at
  // offset 2 is read last, where the slots need it.
  return ShareRequest{GetU16(head), GetU32(head + 4), GetText(head + 8, kSharePathSize),
                      GetText(head + 264, kShareDescriptionSize),
                      ReadFriendSlots(body.subspan(kShareHeadSize), GetU16(head + 2))};
}

std::optional<std::vector<uint8_t>> EncodeCancelRequest(const CancelRequest& request) {
  if (request.path.size() >= kSharePathSize) return std::nullopt;
  std::vector<uint8_t> body(kCancelHeadSize, 0);
  PutText(body.data(), kSharePathSize, request.path);
  PutU16(body.data() + 256, request.mode);
  PutU16(body.data() + 258, static_cast<uint16_t>(request.friends.size()));
  AppendFriendSlots(request.friends, body);
  return body;
}

std::optional<CancelRequest> DecodeCancelRequest(std::span<const uint8_t> body) {
  if (body.size() < kCancelHeadSize) return std::nullopt;
  const uint8_t* head = body.data();
  return CancelRequest{GetText(head, kSharePathSize), GetU16(head + 256),
                       ReadFriendSlots(body.subspan(kCancelHeadSize), GetU16(head + 258))};
}

std::optional<ShareListRequest> DecodeShareListRequest(std::span<const uint8_t> body) {
  if (body.size() < kShareListRequestSize) return std::nullopt;
  // The text field takes the rest of the record, 102 bytes from offset 2.
  return ShareListRequest{GetU16(body.data()), GetText(body.data() + 2, kShareListRequestSize - 2)};
}

std::optional<uint16_t> DecodeAllSharesRequest(std::span<const uint8_t> body) {
  if (body.size() < kAllSharesRequestSize) return std::nullopt;
  return GetU16(body.data());
}

std::array<uint8_t, kShareReplySize> EncodeShareReply(const ShareReply& reply) {
  std::array<uint8_t, kShareReplySize> body{};
  PutU16(body.data(), reply.result);
  PutText(body.data() + 2, kShareKeySize, reply.key, false);
  return body;
}

std::optional<ShareReply> DecodeShareReply(std::span<const uint8_t> body) {
  if (body.size() < kShareReplySize) return std::nullopt;
  return ShareReply{GetU16(body.data()), GetText(body.data() + 2, kShareKeySize)};
}

std::array<uint8_t, kCancelReplySize> EncodeCancelReply(uint16_t result) {
  std::array<uint8_t, kCancelReplySize> body{};
  PutU16(body.data(), result);
  return body;
}

std::optional<uint16_t> DecodeCancelReply(std::span<const uint8_t> body) {
  if (body.size() < kCancelReplySize) return std::nullopt;
  return GetU16(body.data());
}

std::vector<uint8_t> EncodeShareListReply(uint16_t count, std::string_view text) {
  // The buffer grows with the text; bytes 6 to 15 of the head are not written below and stay zero.
  std::vector<uint8_t> body(kShareListHeadSize + text.size(), 0);
  PutU16(body.data(), count);
  PutU16(body.data() + 2, count);
  PutU16(body.data() + 4, static_cast<uint16_t>(text.size()));
  std::copy(text.begin(), text.end(), body.begin() + kShareListHeadSize);
  return body;
}

std::array<uint8_t, kShareFileInfoSize> EncodeShareFileInfo(const ShareFileInfo& row) {
  std::array<uint8_t, kShareFileInfoSize> out{};
  // The row holds its numbers as text; a column that does not begin with a number is sent as 0,
  // because strtoul returns 0 when it converts nothing.
  PutU16(out.data(), static_cast<uint16_t>(std::strtoul(row.mode.c_str(), nullptr, 10)));
  PutText(out.data() + 2, kShareKeySize, row.key, false);
  // Only the low half of the time fits: 70000 goes out as 4464, which is 70000 - 65536.
  PutU16(out.data() + 12,
         static_cast<uint16_t>(std::strtoul(row.time.c_str(), nullptr, 10) & 0xFFFF));
  PutText(out.data() + 16, kSharePathSize, row.path, false);
  PutText(out.data() + 272, kShareDescriptionSize, row.description, false);
  PutText(out.data() + 336, kShareToSize, row.to, false);
  return out;
}

std::array<uint8_t, kAllSharesReplySize> EncodeAllSharesReply(uint16_t count,
                                                              const ShareFileInfo& row) {
  std::array<uint8_t, kAllSharesReplySize> body{};
  PutU16(body.data(), 1);
  PutU16(body.data() + 2, count);
  std::array<uint8_t, kShareFileInfoSize> info = EncodeShareFileInfo(row);
  // The record starts after two u16 and 10 zero bytes, and 14 + 380 fills the 394 bytes exactly.
  std::copy(info.begin(), info.end(), body.begin() + 14);
  return body;
}
