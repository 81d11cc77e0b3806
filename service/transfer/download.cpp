/*
 * Serves a phone's download in two steps. ReqDownLoadFile checks the path, stores a session under
 * the request's id and answers with size, packet count and digest; AllowDownLoadFile looks that
 * session up, opens the file and starts a DownloadStream, or passes a relayed request to the
 * installed starter. The link's output then calls the stream's Fill again and again, and each call
 * reads file data straight into the space of outgoing packets, until an over message closes the
 * transfer. Every request handler passes the device login gate before it does anything else.
 */
#include "service/transfer/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <thread>

#include "common/file_util.h"
#include "common/frame.h"
#include "common/md5.h"
#include "common/wire.h"
#include "service/device/peer_login.h"
#include "service/log/clog.h"
#include "service/transfer/link_stream.h"
#include "service/transfer/output_blocks.h"
#include "service/db/shared_path.h"
#include "service/transfer/phone_path.h"
#include "service/transfer/trans_log.h"
#include "service/transfer/trans_session.h"
#include "service/transfer/transfer_times.h"

namespace {

// Byte 0 and the path (1-255); the 100 bytes after them are not read and may be left out.
constexpr size_t kDownloadRequestSize = 256;
constexpr size_t kPacketSize = kPacketHeader + kPacketData;
// Packets per read: as many as fill one output block.
constexpr size_t kBatchPackets = std::min<size_t>(kOutputBlockSize / kPacketSize, IOV_MAX);

// Guards g_RelayStarter, which may be replaced while another thread copies it.
std::mutex g_RelayStarterMutex;
RelayDownloadStarter g_RelayStarter;

// Atomic because link threads load it for each read while SetDownloadReadv may swap it.
std::atomic<ReadvFunction> g_Readv{::readv};

std::string Cut(const std::string& text, size_t max) { return text.substr(0, max); }

// A zeroed frame of length bytes with the header in its first 8. The length field covers the whole
// frame, and bytes a caller does not set go out as 0.
std::vector<uint8_t> Header(uint16_t length, uint16_t opcode, uint32_t id) {
  std::vector<uint8_t> frame(length, 0);
  EncodeMsgHeader({length, opcode, id}, frame.data());
  return frame;
}

// Shared by the two places where ReqDownLoadFile can find the id in use, so both answer alike.
int RefuseTakenId(uint32_t id, std::vector<uint8_t>& reply) {
  VLOG_AS("ReqDownLoadFile", kTagIntranet, kLogError, "session id %u is used by another phone.",
          id);
  reply = DownloadErrorReply(id, static_cast<uint16_t>(kResultIdTaken));
  return kResultIdTaken;
}

// Sends one file on a link from a start offset, packet by packet; the log row and the
// download-over message follow the last packet.
class DownloadStream : public LinkStream {
 public:
  DownloadStream(UniqueFd file, std::string path, uint32_t session_id, uint32_t first_packet)
      : file_(std::move(file)), path_(std::move(path)), id_(session_id), next_(first_packet) {
    // The download counts from the moment the stream exists, even while it waits behind another
    // reply. counted_ makes sure that End and the destructor together take it back once.
    ChangeDownLoadCount(1);
  }
  ~DownloadStream() override {
    // A stream dropped with its link still counts until here.
    if (counted_) ChangeDownLoadCount(-1);
  }

  bool Fill(StreamOutput& out, size_t budget) override {
    // A block of packets at a time until the budget is spent; a short read means the file
    // ends, and the next call finishes.
    for (size_t left = std::max(budget, kPacketSize); left >= kPacketSize;) {
      const size_t packets = std::min(left / kPacketSize, kBatchPackets);
      switch (FillBatch(out, packets)) {
        case Batch::kEnded: return false;
        case Batch::kShort: return true;
        case Batch::kFull: left -= packets * kPacketSize; break;
      }
    }
    return true;
  }

 private:
  enum class Batch { kFull, kShort, kEnded };

  // Reserves room for whole packets, reads the data into place, then writes the headers around it
  // and commits what was used. On kEnded the file is closed and the count taken back, so Fill must
  // not be called again.
  Batch FillBatch(StreamOutput& out, size_t packets) {
    uint8_t* space = out.Reserve(packets * kPacketSize);
    if (!space) {
      // The phone is still told of the failure; the 12-byte message asks for far less room than
      // the batch did.
      End();
      out.Write(WriteInterDownLoadOverMsg('1', id_));
      VLOG_ERROR(kTagIntranet, "Allocate memory error.");
      return Batch::kEnded;
    }
    // The file's bytes go straight into the data parts of the packets.
    iovec parts[kBatchPackets];
    for (size_t i = 0; i < packets; ++i)
      parts[i] = {space + i * kPacketSize + kPacketHeader, kPacketData};
    ssize_t got = ReadDownloadData(file_.Get(), parts, static_cast<int>(packets));
    if (got < 0) {
      // Failing is not finishing: the phone must not take a cut file for a whole one.
      out.Commit(0);
      VLOG_ERROR(kTagIntranet, "read file %s error %d.", path_.c_str(), errno);
      End();
      out.Write(WriteInterDownLoadOverMsg('1', id_));
      return Batch::kEnded;
    }
    // No bytes at all means the end of the file, and only this path reports success. A file whose
    // size is a multiple of the batch thus needs one more read to finish.
    if (got == 0) {
      out.Commit(0);
      Finish(out);
      return Batch::kEnded;
    }
    size_t bytes = static_cast<size_t>(got);
    const bool full = bytes == packets * kPacketData;
    size_t used = 0;
    // The packets lie back to back because every data part but the last is full. 2500 bytes read
    // become packets of 1020, 1020 and 520 bytes, 2560 in all.
    while (bytes > 0) {
      size_t n = std::min(bytes, kPacketData);
      uint8_t* packet = space + used;
      // The length covers header and data. An output that sends message by message finds the next
      // packet by it, so a wrong value here breaks the stream apart.
      PutU16(packet, static_cast<uint16_t>(kPacketHeader + n));
      PutU16(packet + 2, OPCODE_FILE_DATA);
      PutU32(packet + 4, id_);
      PutU32(packet + 8, next_++);
      // Written out because reserved space is not cleared and may hold bytes of earlier packets.
      PutU32(packet + 12, 0);
      PutU32(packet + 16, 0);
      used += kPacketHeader + n;
      bytes -= n;
    }
    if (!out.Commit(used)) {
      // The output did not take the packets, so no over message is tried on it either.
      End();
      VLOG_ERROR(kTagCommLib, "Write return message error.");
      return Batch::kEnded;
    }
    return full ? Batch::kFull : Batch::kShort;
  }

  void Finish(StreamOutput& out) {
    VLOG_DEBUG(kTagIntranet, "end download file %s.", Cut(path_, 254).c_str());
    struct stat st;
    // Asked before End closes the file. The log row gets the size of the whole file, also when the
    // download started in the middle, and 0 when the size cannot be read.
    int64_t size = fstat(file_.Get(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
    End();
    WriteTranLog(path_, TransType::kDownload, size);
    if (!out.Write(WriteInterDownLoadOverMsg('0', id_)))
      VLOG_ERROR(kTagCommLib, "Write return message error.");
  }

  // Closes the file and takes the download off the count; a second call changes nothing.
  void End() {
    file_.Reset();
    if (counted_) ChangeDownLoadCount(-1);
    counted_ = false;
  }

  UniqueFd file_;
  std::string path_;
  uint32_t id_;
  // Number of the next packet, counted from 1 at the start of the file.
  uint32_t next_;
  bool counted_ = true;
};

}  // namespace

std::vector<uint8_t> WriteInterDownLoadOverMsg(char status, uint32_t session_id) {
  // Status in byte 8, behind the header; the last three bytes stay 0.
  std::vector<uint8_t> message = Header(12, OPCODE_DOWNLOAD_OVER, session_id);
  message[8] = static_cast<uint8_t>(status);
  return message;
}

std::vector<uint8_t> DownloadErrorReply(uint32_t id, uint16_t code) {
  // The code is in bytes 8 and 9 and the character '0' in byte 10; the other 255 bytes stay 0.
  std::vector<uint8_t> reply = Header(266, OPCODE_RES_DOWNLOAD_ERROR, id);
  PutU16(reply.data() + 8, code);
  reply[10] = '0';
  return reply;
}

std::array<uint8_t, 16> FingerprintBytes(const std::string& path) {
  Md5State state = MD5File(path);
  return state.Digest();
}

void SetDownloadReadv(ReadvFunction readv) { g_Readv = readv ? readv : ::readv; }

ssize_t ReadDownloadData(int fd, iovec* parts, int count) {
  size_t done = 0;
  int first = 0;  // the first part not yet full
  while (first < count) {
    ssize_t got = g_Readv.load()(fd, parts + first, count - first);
    // A signal interrupted the read before it moved any data, so it is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    // Bytes read by earlier rounds are not reported: a failed call gives -1 and its parts are not
    // to be sent.
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
    // Moves past what was filled. With two parts of 1000 and 1300 bytes read, the first is done
    // and the second starts 300 further on with 700 to go.
    size_t left = static_cast<size_t>(got);
    while (first < count && left >= parts[first].iov_len) left -= parts[first++].iov_len;
    if (left > 0) {
      parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
  return static_cast<ssize_t>(done);
}

void SetRelayDownloadStarter(RelayDownloadStarter starter) {
  std::lock_guard lock(g_RelayStarterMutex);
  g_RelayStarter = std::move(starter);
}

int ReqDownLoadFile(const Request& request, std::vector<uint8_t>& reply) {
  if (!PassDeviceLoginGate(request)) return kResultNoDeviceLogin;
  // The body must hold the full path field even when the path is short. This exit and a failed
  // login leave the reply untouched.
  if (request.body.size() < kDownloadRequestSize) {
    VLOG_ERROR(kTagUser, "Input msg buffer pointer is null.");
    return kResultNoBody;
  }
  const uint32_t id = request.header.id;
  PhonePath file = ConvertPhonePath(ReadTextField(request.body, 1, 255));
  if (file.state == PhonePathState::kEmpty) {
    VLOG_DEBUG(kTagIntranet, "%s.", "def share dir is empty.");
    reply = DownloadErrorReply(id, kPathNotShared);
    return kResultEmptyPath;
  }
  VLOG_DEBUG(kTagIntranet, "DownLoad file :%s", Cut(file.path, 254).c_str());
  std::string resolved;
  // The caller gets the check's own code, while the phone is told only that the path is not
  // shared. From here on the resolved path is used for the size, the digest and the session, not
  // the text the phone sent.
  if (int rc = CheckPhoneFile(file, &resolved); rc != 0) {
    VLOG_ERROR(kTagIntranet, "File %s not in share list.", GetParentPath(file.path).c_str());
    reply = DownloadErrorReply(id, kPathNotShared);
    return rc;
  }
  struct stat st;
  if (resolved.empty() || stat(resolved.c_str(), &st) != 0) {
    VLOG_ERROR(kTagIntranet, "File %s not exits.", file.path.c_str());
    reply = DownloadErrorReply(id, kResultNoSuchFile);
    return -1;
  }
  // Folders, devices and pipes are refused before anything tries to read them for the digest.
  if (!S_ISREG(st.st_mode)) {
    VLOG_ERROR(kTagIntranet, "Get file %s size error.", file.path.c_str());
    reply = DownloadErrorReply(id, kResultFileSize);
    return -1;
  }
  const int64_t size = st.st_size;
  // The limit also keeps the size and the packet count within the reply's 32-bit fields.
  if (size > kMaxDownloadSize) {
    VLOG_ERROR(kTagIntranet, "file %s size %lld is to large error.", file.path.c_str(),
               static_cast<long long>(size));
    reply = DownloadErrorReply(id, kResultFileSize);
    return -1;
  }

  auto session = std::make_shared<TransSession>();
  session->owner = OwnerOf(request.link);
  session->path = resolved;
  // Asked before the digest, so a request with a taken id does not cost reading the whole file.
  if (TransIdTakenByOther(id, session->owner)) return RefuseTakenId(id, reply);

  std::array<uint8_t, 16> digest = FingerprintBytes(resolved);
  // Asked again on storing, since another phone may have used the id while the digest was
  // computed.
  if (!PutTransSession(id, std::move(session))) return RefuseTakenId(id, reply);
  reply = Header(64, OPCODE_RES_DOWNLOAD, id);
  PutU32(reply.data() + 8, static_cast<uint32_t>(size));
  // Rounded up: 2500 bytes make 3 packets, 2000 make 2 and an empty file 0.
  PutU32(reply.data() + 12, static_cast<uint32_t>((size + kPacketData - 1) / kPacketData));
  std::copy(digest.begin(), digest.end(), reply.begin() + 16);
  return 0;
}

int AllowDownLoadFile(const Request& request, std::vector<uint8_t>&) {
  if (!PassDeviceLoginGate(request)) return kResultNoDeviceLogin;
  // The body starts with the 4-byte offset from which the phone wants the file, 0 for the whole.
  if (request.body.size() < 4) {
    VLOG_ERROR(kTagIntranet, "Input msg buffer pointer is null.");
    return kResultNoBody;
  }
  VLOG_DEBUG(kTagIntranet, "AllowDownLoadFile.");
  const uint32_t id = request.header.id;
  const uint32_t offset = GetU32(request.body.data());

  if (!request.link.lan) {
    VLOG_DEBUG(kTagIntranet, "DownLoad File interline.");
    // Copied under the lock and called outside it, so a starter that takes long or sets a new one
    // does not block on the mutex.
    RelayDownloadStarter starter;
    {
      std::lock_guard lock(g_RelayStarterMutex);
      starter = g_RelayStarter;
    }
    return starter ? starter(id, offset, request.link.requester_id) : -1;
  }
  VLOG_DEBUG(kTagIntranet, request.link.kind == LinkKind::kUdt ? "DownLoad File using udt."
                                                                : "DownLoad File using tcp.");

  // The failure exits of the direct path send this message themselves; the reply argument is not
  // used.
  auto over = [&](char status) {
    std::vector<uint8_t> message = WriteInterDownLoadOverMsg(status, id);
    SendToLink(request.link, message);
  };
  SessionPtr session = TakeTransSession(id);
  if (session) session->CloseFile();
  if (!session || session->path.empty()) {
    over('1');
    return -1;
  }
  // The size is then asked of the open descriptor, so it belongs to the very file that is sent
  // even if the path is replaced meanwhile. O_CLOEXEC keeps the descriptor out of programs started
  // later.
  UniqueFd file(open(session->path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!file || fstat(file.Get(), &st) != 0) {
    over('1');
    return -1;
  }
  // A start beyond the end is a fault of the request, not an empty success.
  if (static_cast<int64_t>(offset) > static_cast<int64_t>(st.st_size) ||
      lseek(file.Get(), offset, SEEK_SET) < 0) {
    VLOG_ERROR(kTagIntranet, "start offset %u beyond file %s.", offset, session->path.c_str());
    over('1');
    return -1;
  }
  VLOG_DEBUG(kTagIntranet, "begain download file %s, package count %d.",
             Cut(session->path, 254).c_str(), static_cast<int>(offset / kPacketData));
  // From offset 3000 the first packet is number 4, as in a download from the start. An offset
  // equal to the size is accepted and leads to a success message with no packets. The 0 below
  // means started, not sent.
  StartLinkStream(request.link,
                  std::make_unique<DownloadStream>(std::move(file), session->path, id,
                                                   static_cast<uint32_t>(offset / kPacketData + 1)));
  return 0;
}

// Answers 0 whether or not a session was found, and sends nothing.
int RefuseDownLoadFile(const Request& request, std::vector<uint8_t>&) {
  if (!PassDeviceLoginGate(request)) return kResultNoDeviceLogin;
  if (SessionPtr session = TakeTransSession(request.header.id))
    session->CloseFile();
  return 0;
}

int StopDownLoad(const Request& request, std::vector<uint8_t>& reply) {
  if (!PassDeviceLoginGate(request)) return kResultNoDeviceLogin;
  const uint32_t id = request.header.id;
  // An id of 0 skips the stop list and the wait, and goes straight to the answer.
  if (id != 0) {
    AddStopDownLoad(id);
    VLOG_DEBUG(kTagIntranet, "stop download %d", static_cast<int>(id));
    // Only a relay sender takes the id off the list; it is given a moment to do so.
    for (int i = 0; i < g_TransferTimes.stop_poll_tries; ++i) {
      std::this_thread::sleep_for(g_TransferTimes.stop_poll_step);
      if (!HasStopDownLoad(id)) {
        VLOG_DEBUG(kTagIntranet, "stop download OK %d", static_cast<int>(id));
        break;
      }
    }
    // Also when no sender reacted in time: a mark left behind would stop a later download with the
    // same id.
    RemoveStopDownLoad(id);
  }
  // The reply repeats the request's own opcode and says '0' whether or not a sender took the mark.
  reply = Header(9, request.header.opcode, id);
  reply[8] = '0';
  return 0;
}
