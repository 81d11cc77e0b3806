// Downloads to a phone: the request (size, packet count, fingerprint), the allow that starts
// the packets, refuse and stop.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "service/transport/dispatcher.h"

enum : uint16_t {
  OPCODE_FILE_DATA = 0x1002,
  OPCODE_DOWNLOAD_OVER = 0x1003,
  OPCODE_RES_DOWNLOAD = 0x1004,
  OPCODE_RES_DOWNLOAD_ERROR = 0x1012,
};

enum : int {
  kResultNoSuchFile = 4119,
  kResultFileSize = 4120,
  kResultEmptyPath = 4123,
};

inline constexpr int64_t kMaxDownloadSize = 1073741824;  // 1 GiB, itself allowed
inline constexpr size_t kPacketData = 1000;
inline constexpr size_t kPacketHeader = 20;

int ReqDownLoadFile(const Request& request, std::vector<uint8_t>& reply);
int AllowDownLoadFile(const Request& request, std::vector<uint8_t>& reply);
int RefuseDownLoadFile(const Request& request, std::vector<uint8_t>& reply);
int StopDownLoad(const Request& request, std::vector<uint8_t>& reply);

// The 12-byte download-over message; status '0' (all sent) or '1' (failed).
std::vector<uint8_t> WriteInterDownLoadOverMsg(char status, uint32_t session_id);

// Relayed downloads are sent by a task of the relay link, not on the link of the request. It
// gets the session id, the start offset and the requester's device id, and returns what the
// thread pool returned. Without one installed a relayed allow fails with -1.
using RelayDownloadStarter =
    std::function<int(uint32_t session_id, uint32_t offset, const std::string& requester_id)>;
void SetRelayDownloadStarter(RelayDownloadStarter starter);

// The error reply of a download request (also the fingerprint failure form elsewhere).
std::vector<uint8_t> DownloadErrorReply(uint32_t id, uint16_t code);
// 16 digest bytes of a file's fingerprint.
std::array<uint8_t, 16> FingerprintBytes(const std::string& path);

// The read that downloads use underneath (readv unless replaced, nullptr restores it; tests put
// in one that returns short counts).
using ReadvFunction = ssize_t (*)(int fd, const iovec* parts, int count);
void SetDownloadReadv(ReadvFunction readv);
// Reads the next bytes of a file being downloaded into parts, going on after short reads until
// they are full or the file ends, so that every packet but the last carries a whole packet's
// data. The bytes read (fewer only at the end of the file), or -1 on a read error (errno tells).
// parts is used up on the way.
ssize_t ReadDownloadData(int fd, iovec* parts, int count);
