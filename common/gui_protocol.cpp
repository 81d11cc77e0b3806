/*
 * Turns the records of the GUI's protocol into fixed byte layouts and back, without any state.
 * Most functions handle a body alone, while the log-on frame and the device login question and
 * answer include the header. Decoders of fixed records refuse input that is too short and ignore
 * extra bytes at the end. Each encoder and its decoder share the same offsets, so a layout must
 * change in both at once.
 */
#include "common/gui_protocol.h"

#include <algorithm>
#include <cstring>

#include "common/frame.h"
#include "common/wire.h"

namespace {

constexpr size_t kTransLogTimeSize = 30;
constexpr size_t kTransLogFileSize = 260;
constexpr size_t kVersionTextSize = 64;
constexpr size_t kDeviceAccountSize = 32;
constexpr size_t kDeviceTextSize = 64;

}  // namespace

bool IsShowRequest(uint16_t opcode) {
  // The range lets in whatever lies between its two ends, so the exceptions have to be named; a
  // new opcode placed between them is accepted without a change here.
  return opcode >= op::Show_GetLogOnInfo && opcode <= op::Show_Exec && opcode != 0x5003 &&
         opcode != op::Show_AskDeviceLogin;
}

std::array<uint8_t, kShowTextSize> EncodeShowText(std::string_view text) {
  // Starts zeroed, so bytes that the text doesn't fill carry no leftover memory.
  std::array<uint8_t, kShowTextSize> field{};
  PutText(field.data(), field.size(), text);
  return field;
}

std::optional<std::string> DecodeShowText(std::span<const uint8_t> body) {
  if (body.size() < kShowTextSize) return std::nullopt;
  return GetText(body.data(), kShowTextSize);
}

std::array<uint8_t, kCodeReplySize> EncodeCodeReply(uint32_t code) {
  std::array<uint8_t, kCodeReplySize> body{};
  PutU32(body.data(), code);
  return body;
}

std::optional<uint32_t> DecodeCodeReply(std::span<const uint8_t> body) {
  if (body.size() < kCodeReplySize) return std::nullopt;
  return GetU32(body.data());
}

std::array<uint8_t, kLogOnInfoSize> EncodeLogOnInfo(const LogOnInfo& info) {
  std::array<uint8_t, kLogOnInfoSize> body{};
  PutText(body.data(), kShowTextSize, info.user);
  PutText(body.data() + kShowTextSize, kShowTextSize, info.psw);
  return body;
}

std::array<uint8_t, kLogOnFrameSize> EncodeLogOnFrame(const LogOnInfo& info) {
  std::array<uint8_t, kLogOnFrameSize> frame{};
  // The id is fixed at 0, so this frame can't be told from another log-on by its id.
  EncodeMsgHeader({static_cast<uint16_t>(kLogOnFrameSize), op::Show_LogOn, 0}, frame.data());
  uint8_t body[kLogOnInfoSize];
  PutText(body, kShowTextSize, info.user, false);
  PutText(body + kShowTextSize, kShowTextSize, info.psw, false);
  // The frame's size, not the body's, decides how much is copied. It may exceed the header by at
  // most kLogOnInfoSize, or the copy would read past the local buffer.
  std::memcpy(frame.data() + kMsgHeaderSize, body, kLogOnFrameSize - kMsgHeaderSize);
  return frame;
}

std::optional<LogOnInfo> DecodeLogOnInfo(std::span<const uint8_t> body) {
  if (body.size() < kLogOnInfoSize) return std::nullopt;
  return LogOnInfo{GetText(body.data(), kShowTextSize),
                   GetText(body.data() + kShowTextSize, kShowTextSize)};
}

std::array<uint8_t, kDefShareInfoSize> EncodeDefShareInfo(const DefShareInfo& dirs) {
  std::array<uint8_t, kDefShareInfoSize> body{};
  // A folder is known only by its position, so both sides must agree on the order of the fields.
  for (size_t i = 0; i < kDefShareFields; ++i)
    PutText(body.data() + i * kDefShareFieldSize, kDefShareFieldSize, dirs[i]);
  return body;
}

std::optional<DefShareInfo> DecodeDefShareInfo(std::span<const uint8_t> body) {
  if (body.size() < kDefShareInfoSize) return std::nullopt;
  DefShareInfo dirs;
  for (size_t i = 0; i < kDefShareFields; ++i)
    dirs[i] = GetText(body.data() + i * kDefShareFieldSize, kDefShareFieldSize);
  return dirs;
}

FolderList BuildFolderList(const std::vector<std::string>& paths, size_t max_bytes) {
  FolderList list;
  for (const std::string& path : paths) {
    // Once one path is dropped, so are all later ones, which makes the list a true beginning of
    // the input. With max_bytes 10 and the paths "/a", "/bcdefgh" and "/c", the first takes 4
    // bytes, the second would reach 14, and the third is dropped although it would fit: count 1,
    // dropped 2.
    if (list.dropped == 0 && list.text.size() + path.size() + 2 <= max_bytes) {
      list.text += path;
      list.text += "\r\n";
      ++list.count;
    } else {
      ++list.dropped;
    }
  }
  return list;
}

std::vector<std::string> SplitFolderList(std::string_view text) {
  std::vector<std::string> lines;
  // The final line break yields no empty line: "/a\r\n/b\r\n" gives two lines. A last line without
  // a break is kept, and an empty line in between comes back as an empty string.
  while (!text.empty()) {
    size_t end = text.find("\r\n");
    lines.emplace_back(text.substr(0, end));
    // Must leave before the removal below, where npos + 2 would wrap round to 1.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 2);
  }
  return lines;
}

std::array<uint8_t, kTransLogRowSize> EncodeTransLogRow(const TransLogItem& row) {
  // The numbers take 2 + 2 + 4 bytes, so the time starts at 8 and the file name at 8 + 30 = 38.
  std::array<uint8_t, kTransLogRowSize> bytes{};
  PutU16(bytes.data(), row.type);
  PutU16(bytes.data() + 2, row.status);
  PutU32(bytes.data() + 4, row.size);
  PutText(bytes.data() + 8, kTransLogTimeSize, row.time);
  PutText(bytes.data() + 38, kTransLogFileSize, row.file);
  return bytes;
}

std::vector<TransLogItem> DecodeTransLog(std::span<const uint8_t> body) {
  std::vector<TransLogItem> rows;
  // The number of rows follows from the body's size; an incomplete row at the end is ignored.
  for (size_t at = 0; at + kTransLogRowSize <= body.size(); at += kTransLogRowSize) {
    const uint8_t* row = body.data() + at;
    // The file name is read up to the end of the row, so its limit follows the row size and not
    // kTransLogFileSize.
    rows.push_back({GetU16(row), GetU16(row + 2), GetU32(row + 4),
                    GetText(row + 8, kTransLogTimeSize), GetText(row + 38, kTransLogRowSize - 38)});
  }
  return rows;
}

std::array<uint8_t, kTransCountersSize> EncodeTransCounters(const TransCounters& counters) {
  std::array<uint8_t, kTransCountersSize> body{};
  PutU16(body.data(), counters.sessions);
  PutU16(body.data() + 2, counters.downloads);
  return body;
}

std::optional<TransCounters> DecodeTransCounters(std::span<const uint8_t> body) {
  if (body.size() < kTransCountersSize) return std::nullopt;
  return TransCounters{GetU16(body.data()), GetU16(body.data() + 2)};
}

std::vector<uint8_t> EncodeExecRequest(const ExecRequest& request) {
  // The command is stored without a terminator; its length is what the body holds beyond the
  // 4-byte session.
  std::vector<uint8_t> body(4 + request.command.size());
  PutU32(body.data(), request.session);
  std::copy(request.command.begin(), request.command.end(), body.begin() + 4);
  return body;
}

std::optional<ExecRequest> DecodeExecRequest(std::span<const uint8_t> body) {
  // Exactly 4 bytes are enough: a session with no command bytes.
  if (body.size() < 4) return std::nullopt;
  return ExecRequest{GetU32(body.data()), GetText(body.data() + 4, body.size() - 4)};
}

std::array<uint8_t, kVersionRecordSize> EncodeVersionRecord(const VersionRecord& record) {
  std::array<uint8_t, kVersionRecordSize> body{};
  PutU16(body.data(), record.device_type);
  PutU16(body.data() + 2, record.protocol_mark);
  // The two 64-byte texts follow the 4 bytes of numbers, at 4 and at 4 + 64 = 68.
  PutText(body.data() + 4, kVersionTextSize, record.device_id);
  PutText(body.data() + 68, kVersionTextSize, record.host_name);
  return body;
}

std::optional<DeviceLoginInfo> DecodeDeviceLoginInfo(std::span<const uint8_t> body) {
  if (body.size() < kDeviceLoginInfoSize) return std::nullopt;
  const uint8_t* info = body.data();
  // Two 32-byte fields come first, then two of 64 bytes, so they start at 0, 32, 64 and 128.
  return DeviceLoginInfo{GetText(info, kDeviceAccountSize), GetText(info + 32, kDeviceAccountSize),
                         GetText(info + 64, kDeviceTextSize), GetText(info + 128, kDeviceTextSize)};
}

std::array<uint8_t, kAskDeviceLoginSize> EncodeAskDeviceLogin(
    uint32_t id, std::span<const uint8_t, kDeviceLoginInfoSize> login_info) {
  std::array<uint8_t, kAskDeviceLoginSize> frame{};
  EncodeMsgHeader({static_cast<uint16_t>(kAskDeviceLoginSize), op::Show_AskDeviceLogin, id},
                  frame.data());
  // The login record is passed on as it was encoded. The span's fixed extent lets the compiler
  // vouch for its size.
  std::memcpy(frame.data() + kMsgHeaderSize, login_info.data(), login_info.size());
  return frame;
}

std::optional<AskDeviceLogin> DecodeAskDeviceLogin(std::span<const uint8_t> frame) {
  if (frame.size() < kAskDeviceLoginSize) return std::nullopt;
  MsgHeader header = DecodeMsgHeader(frame.data());
  if (header.opcode != op::Show_AskDeviceLogin) return std::nullopt;
  // Dereferenced without a test: this relies on kAskDeviceLoginSize covering the header and a
  // whole login record, so that the size check above already rules out nullopt.
  return AskDeviceLogin{header.id, *DecodeDeviceLoginInfo(frame.subspan(kMsgHeaderSize))};
}

std::array<uint8_t, kDeviceLoginAnswerSize> EncodeDeviceLoginAnswer(uint32_t id, uint32_t answer) {
  std::array<uint8_t, kDeviceLoginAnswerSize> frame{};
  // The answer reuses the question's opcode, and carries an id so that it can be matched to its
  // question.
  EncodeMsgHeader({static_cast<uint16_t>(kDeviceLoginAnswerSize), op::Show_AskDeviceLogin, id},
                  frame.data());
  PutU32(frame.data() + kMsgHeaderSize, answer);
  return frame;
}

std::optional<uint32_t> DecodeDeviceLoginAnswer(std::span<const uint8_t> frame) {
  if (frame.size() < kDeviceLoginAnswerSize) return std::nullopt;
  MsgHeader header = DecodeMsgHeader(frame.data());
  // With the opcode shared, the length field is what keeps a question from being read as an
  // answer. The id isn't returned, so a caller that needs it has to decode the header itself.
  if (header.length != kDeviceLoginAnswerSize || header.opcode != op::Show_AskDeviceLogin)
    return std::nullopt;
  return GetU32(frame.data() + kMsgHeaderSize);
}
