#include "service/relay/relay_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "common/wire.h"
#include "service/state/globals.h"
#include "service/state/service_times.h"
#include "service/log/clog.h"
#include "service/pool/thread_pool.h"
#include "service/relay/relay_frame.h"
#include "service/relay/server_connection.h"
#include "service/session/server_protocol.h"
#include "service/transfer/download.h"
#include "service/transfer/trans_log.h"
#include "service/transfer/trans_session.h"
#include "service/transport/os_layer.h"
#include "service/transport/sock_util.h"

namespace {

std::string Cut(const std::string& text, size_t max) { return text.substr(0, max); }

// How pushing one packet ended.
enum class Pushed {
  kAccepted,
  kStopped,          // a stop request (or the service's stop) came first
  kReceiveFailed,    // the server's answer did not come
  kCacheTimedOut,    // "cache full" for longer than the limit
  kRefused,          // any other answer
  kReconnectTimedOut,
};

class RelaySender {
 public:
  RelaySender(const RelayDownloadJob& job, int sock) : job_(job), sock_(sock) {}
  ~RelaySender() { OS_SockClose(sock_); }

  int& Socket() { return sock_; }

  // Sends push until the server takes it, checking the stop list before every try.
  Pushed Push(std::span<const uint8_t> push, const std::string& path) {
    std::chrono::milliseconds full_wait{0};
    for (;;) {
      if (HasStopDownLoad(job_.session_id) || g_StopFlag) return Pushed::kStopped;
      if (sock_ < 0 || OS_SockSend(sock_, push.size(), push.data()) != 0) {
        if (!Reconnect(path)) return Pushed::kReconnectTimedOut;
        continue;
      }
      ServerReplyHeader answer;
      if (OS_RecvReplyHeader(sock_, answer) != 0) {
        VLOG_DEBUG(kTagIntranet, "recev error.");
        return Pushed::kReceiveFailed;
      }
      if (answer.result == 0) return Pushed::kAccepted;
      if (answer.result != kResultRelayCacheFull) return Pushed::kRefused;
      std::this_thread::sleep_for(g_ServiceTimes.relay_full_step);
      full_wait += g_ServiceTimes.relay_full_step;
      VLOG_DEBUG(kTagIntranet, "server cash is full. time: %d, file %s",
                 static_cast<int>(full_wait.count()), Cut(path, 254).c_str());
      if (full_wait > g_ServiceTimes.relay_full_limit) {
        VLOG_DEBUG(kTagIntranet, "download file %s time out.", Cut(path, 254).c_str());
        return Pushed::kCacheTimedOut;
      }
    }
  }

 private:
  // One reconnect step; false once the steps have taken longer than the limit.
  bool Reconnect(const std::string& path) {
    VLOG_DEBUG(kTagIntranet, "send error reconnect.");
    std::this_thread::sleep_for(g_ServiceTimes.relay_reconnect_step);
    reconnect_time_ += g_ServiceTimes.relay_reconnect_step;
    OS_SockClose(sock_);
    if (ConnectCurrentServer(sock_) == 0) {
      reconnect_time_ = std::chrono::milliseconds(0);
      VLOG_DEBUG(kTagIntranet, "send error reconnect ok.");
      return true;
    }
    if (reconnect_time_ > g_ServiceTimes.relay_reconnect_limit) {
      VLOG_DEBUG(kTagIntranet, "download file %s time out.", Cut(path, 254).c_str());
      return false;
    }
    return true;
  }

  RelayDownloadJob job_;
  int sock_;
  std::chrono::milliseconds reconnect_time_{0};
};

// The download counter for as long as a relayed download is being sent.
class CountedDownload {
 public:
  CountedDownload() { ChangeDownLoadCount(1); }
  ~CountedDownload() { ChangeDownLoadCount(-1); }
  CountedDownload(const CountedDownload&) = delete;
  CountedDownload& operator=(const CountedDownload&) = delete;
};

// Packets read from the file with one readv, each into its own push, pushed one after another.
constexpr size_t kPushesPerRead = 64;
constexpr size_t kPushSize = kInterLineHeaderSize + kPacketHeader + kPacketData;

// The pushes of one read, made once per download and used for every read: the wrap and the
// packet header are written around the data, which is read in place.
class PushBatch {
 public:
  PushBatch(const std::string& requester_id, uint32_t session_id)
      : buffer_(kPushesPerRead * kPushSize, 0) {
    const std::optional<std::vector<uint8_t>> wrap = WrapForRequester(
        OPCODE_INTERLINE_PUSH, requester_id, std::vector<uint8_t>(kPacketHeader + kPacketData));
    for (size_t i = 0; i < kPushesPerRead; ++i) {
      uint8_t* push = buffer_.data() + i * kPushSize;
      if (wrap) std::copy_n(wrap->data(), kInterLineHeaderSize, push);
      PutU16(push + kInterLineHeaderSize + 2, OPCODE_FILE_DATA);
      PutU32(push + kInterLineHeaderSize + 4, session_id);
    }
  }

  // Reads the next packets' data into the pushes; the bytes read, 0 at the end, -1 on error.
  ssize_t Read(int file) {
    iovec parts[kPushesPerRead];
    for (size_t i = 0; i < kPushesPerRead; ++i)
      parts[i] = {Data(i), kPacketData};
    return ReadDownloadData(file, parts, static_cast<int>(kPushesPerRead));
  }

  // Push i of a read that gave data_size bytes from there on, numbered number.
  std::span<const uint8_t> Push(size_t i, size_t data_size, uint32_t number) {
    uint8_t* push = buffer_.data() + i * kPushSize;
    EncodeServerMsgHeader(MakeServerMsgHeader(OPCODE_INTERLINE_PUSH,
                                              kDeviceIdFieldSize + kPacketHeader + data_size),
                          push);
    PutU16(push + kInterLineHeaderSize, static_cast<uint16_t>(kPacketHeader + data_size));
    PutU32(push + kInterLineHeaderSize + 8, number);
    return {push, kInterLineHeaderSize + kPacketHeader + data_size};
  }

 private:
  uint8_t* Data(size_t i) { return buffer_.data() + i * kPushSize + kInterLineHeaderSize + kPacketHeader; }

  std::vector<uint8_t> buffer_;
};

}  // namespace

int SendInterLineOverMsg(const std::string& requester_id, int& sock, char status,
                         uint32_t session_id) {
  int rc = -1;
  if (!requester_id.empty()) {
    std::vector<uint8_t> over = WriteInterDownLoadOverMsg(status, session_id);
    auto push = WrapForRequester(OPCODE_INTERLINE_PUSH, requester_id, over);
    ServerReplyHeader answer;
    if (push && OS_SockSend(sock, push->size(), push->data()) == 0 &&
        OS_RecvReplyHeader(sock, answer) == 0)
      rc = 0;
  }
  if (sock >= 0) OS_SockClose(sock);
  return rc;
}

void DownLoadFile_Cash(const RelayDownloadJob& job) {
  const uint32_t id = job.session_id;
  int sock = -1;
  if (ConnectCurrentServer(sock) != 0) {
    // Nothing would ever send or remove this session otherwise.
    if (SessionPtr session = TakeTransSession(id)) session->CloseFile();
    VLOG_ERROR(kTagIntranet, "connect server error, download %u dropped.", id);
    return;
  }
  SessionPtr session = TakeTransSession(id);
  if (session) session->CloseFile();
  if (!session || session->path.empty()) {
    SendInterLineOverMsg(job.requester_id, sock, '1', id);
    return;
  }
  const std::string path = session->path;
  UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!file || fstat(file.Get(), &st) != 0) {
    SendInterLineOverMsg(job.requester_id, sock, '1', id);
    return;
  }
  // A start beyond the end is a fault of the request, not an empty success.
  if (static_cast<int64_t>(job.offset) > static_cast<int64_t>(st.st_size) ||
      lseek(file.Get(), job.offset, SEEK_SET) < 0) {
    VLOG_ERROR(kTagIntranet, "start offset %u beyond file %s.", job.offset, path.c_str());
    SendInterLineOverMsg(job.requester_id, sock, '1', id);
    return;
  }
  VLOG_DEBUG(kTagIntranet, "begain download file %s using interline, package count %d.",
             Cut(path, 254).c_str(), static_cast<int>(job.offset / kPacketData));

  RelaySender sender(job, sock);
  std::optional<CountedDownload> counted(std::in_place);
  auto fail = [&](bool tell) {
    file.Reset();
    counted.reset();
    if (tell) SendInterLineOverMsg(job.requester_id, sender.Socket(), '1', id);
  };
  uint32_t number = job.offset / kPacketData + 1;
  // Several packets a read; still one push at a time, each sent once the last was taken.
  PushBatch batch(job.requester_id, id);
  for (;;) {
    const ssize_t got = batch.Read(file.Get());
    if (got < 0) {
      // A read error is not the end of the file: the phone must not take a cut file as whole.
      VLOG_ERROR(kTagIntranet, "read file %s error %d.", path.c_str(), errno);
      return fail(true);
    }
    if (got == 0) break;
    for (size_t i = 0, left = static_cast<size_t>(got); left > 0; ++i) {
      const size_t size = std::min(left, kPacketData);
      left -= size;
      switch (sender.Push(batch.Push(i, size, number), path)) {
        case Pushed::kAccepted:
          ++number;
          continue;
        case Pushed::kStopped:
          // Taking the id off the list tells the stop request that it was heard.
          if (RemoveStopDownLoad(id))
            VLOG_DEBUG(kTagIntranet, "get cmd to stop download OK %d", static_cast<int>(id));
          return fail(false);
        case Pushed::kReconnectTimedOut:
          return fail(false);
        case Pushed::kReceiveFailed:
        case Pushed::kCacheTimedOut:
        case Pushed::kRefused:
          return fail(true);
      }
    }
  }
  counted.reset();
  int64_t size = fstat(file.Get(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  file.Reset();
  WriteTranLog(path, TransType::kDownload, size);
  SendInterLineOverMsg(job.requester_id, sender.Socket(), '0', id);
}

int StartRelayDownload(uint32_t session_id, uint32_t offset, const std::string& requester_id) {
  if (!g_ThreadPool) return kResultNoThreadPool;
  RelayDownloadJob job{session_id, offset, requester_id};
  return ThreadPool_Dispatch(g_ThreadPool, [job] { DownLoadFile_Cash(job); });
}
