#include "service/thumb/thumb_request.h"

#include <strings.h>

#include <algorithm>

#include "common/file_util.h"
#include "common/frame.h"
#include "common/wire.h"
#include "service/db/shared_path.h"
#include "service/device/peer_login.h"
#include "service/log/clog.h"
#include "service/state/globals.h"
#include "service/thumb/thumb_workers.h"
#include "service/thumb/thumbnail.h"
#include "service/transfer/download.h"
#include "service/transfer/output_blocks.h"

namespace {

// The folder's files whose extension is "jpg" in any letter case, sorted by name: Linux lists
// a folder in no particular order, so "the first" would differ from one request to the next.
std::vector<std::string> JpgNamesSorted(const std::string& folder) {
  std::vector<std::string> names;
  ListFolderFiles(folder, true, names);
  std::erase_if(names, [](const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || strcasecmp(name.c_str() + dot + 1, "jpg") != 0;
  });
  std::sort(names.begin(), names.end());
  return names;
}

// The real path of a file in folder, when it exists and lies in a shared folder.
std::optional<std::string> SharedFile(const std::string& folder, const std::string& name) {
  std::string resolved;
  if (CheckPhoneFile({PhonePathState::kOk, folder + "/" + name}, &resolved) != 0) return std::nullopt;
  if (resolved.empty()) return std::nullopt;
  return resolved;
}

std::vector<uint8_t> StatusFrame(uint16_t status, uint32_t id) {
  std::vector<uint8_t> frame(12, 0);
  EncodeMsgHeader({12, OPCODE_RES_THUMB_STATUS, id}, frame.data());
  PutU16(frame.data() + 8, status);
  return frame;
}

// A batch fills most of one output block; its last chunk (at most a frame) may pass the budget.
constexpr size_t kBatchBytes = kOutputBlockSize - kMaxFrameSize;

class ThumbStream : public LinkStream {
 public:
  ThumbStream(uint32_t id, std::vector<uint8_t> thumb) : id_(id), thumb_(std::move(thumb)) {}

  bool Fill(StreamOutput& out, size_t budget) override {
    budget = std::min(budget, kBatchBytes);
    size_t bytes = 0;
    size_t end = next_;
    while (end < thumb_.size() && bytes < budget) {
      const size_t n = std::min(kThumbChunkData, thumb_.size() - end);
      bytes += 16 + n;
      end += n;
    }
    const bool last = end == thumb_.size();
    if (last) bytes += 12;
    uint8_t* at = out.Reserve(bytes);
    for (; at && next_ < end; next_ += std::min(kThumbChunkData, thumb_.size() - next_))
      at = PutChunk(at);
    if (at && last) std::ranges::copy(StatusFrame(kThumbSent, id_), at);
    if (!at || !out.Commit(bytes)) {
      out.Write(StatusFrame(kNoThumb, id_));
      VLOG_ERROR(kTagCommLib, "Write return message error.");
      return false;
    }
    return !last;
  }

 private:
  uint8_t* PutChunk(uint8_t* frame) {
    const size_t n = std::min(kThumbChunkData, thumb_.size() - next_);
    EncodeMsgHeader({static_cast<uint16_t>(16 + n), OPCODE_REQ_THUMB, id_}, frame);
    PutU32(frame + 8, static_cast<uint32_t>(thumb_.size()));
    PutU32(frame + 12, static_cast<uint32_t>(next_));
    std::copy_n(thumb_.begin() + static_cast<ptrdiff_t>(next_), n, frame + 16);
    return frame + 16 + n;
  }

  uint32_t id_;
  std::vector<uint8_t> thumb_;
  size_t next_ = 0;
};

}  // namespace

int Parse_ThumbTransStatusHead(std::span<const uint8_t> body, ThumbRequest& request) {
  if (body.size() < kThumbRequestSize) return kNoThumb;
  request.width = GetU16(body.data());
  request.height = GetU16(body.data() + 2);
  request.path = ConvertPhonePath(ReadTextField(body, 4, 256));
  if (request.path.state == PhonePathState::kEmpty) {
    VLOG_DEBUG(kTagIntranet, "%s.", "def share dir is empty.");
    return kResultEmptyPath;
  }
  request.cover = request.path.path.ends_with(kCoverMarker);
  if (request.cover) {
    // The marker names no file: the folder in front of it is what must exist and be shared.
    const PhonePath folder{request.path.state, GetParentPath(request.path.path)};
    const int rc = CheckPhoneFolder(folder);
    if (rc == kPathNoSuchFolder) VLOG_ERROR(kTagIntranet, "File %s not exits.", folder.path.c_str());
    if (rc != 0) return kNoThumb;
    request.target = folder.path;
    return 0;
  }
  std::string resolved;
  if (CheckPhoneFile(request.path, &resolved) != 0) return kNoThumb;
  if (resolved.empty()) {
    VLOG_ERROR(kTagIntranet, "File %s not exits.", request.path.path.c_str());
    return kNoThumb;
  }
  request.target = resolved;
  return 0;
}

std::optional<std::vector<uint8_t>> CoverThumbnail(const std::string& folder, int height,
                                                   int width, std::stop_token stop) {
  if (CheckPathExists(folder + "/" + kCoverName) == 0) {
    std::optional<std::string> cover = SharedFile(folder, kCoverName);
    if (!cover) return std::nullopt;
    return ThunmbNailIt(*cover, height, width, stop);
  }
  for (const std::string& name : JpgNamesSorted(folder)) {
    if (stop.stop_requested() || g_StopFlag) return std::nullopt;
    std::optional<std::string> file = SharedFile(folder, name);
    if (!file) continue;
    if (auto thumb = ThunmbNailIt(*file, height, width, stop)) return thumb;
  }
  return std::nullopt;
}

int SendThumbStatus(const Link& link, uint16_t status, uint32_t id) {
  return SendToLink(link, StatusFrame(status, id));
}

std::unique_ptr<LinkStream> MakeThumbStream(uint32_t id, std::vector<uint8_t> thumb) {
  return std::make_unique<ThumbStream>(id, std::move(thumb));
}

int ReqDownloadThumbNial(const Request& request, std::vector<uint8_t>&) {
  if (!PassDeviceLoginGate(request)) return kResultNoDeviceLogin;
  if (request.body.empty()) {
    VLOG_ERROR(kTagIntranet, "Input msg buffer pointer is null.");
    return kResultNoBody;
  }
  const uint32_t id = request.header.id;
  ThumbRequest parsed;
  // The share test comes first: nothing outside the shared folders is opened or decoded.
  if (Parse_ThumbTransStatusHead(request.body, parsed) != 0)
    return SendThumbStatus(request.link, kNoThumb, id);

  // A local connection's loop hands the work to a thumbnail worker and serves on; the relay's
  // loop and a UDT peer's thread make it in place, where it still waits for a worker, so that no
  // more pictures are decoded at once than there are workers.
  auto make = [parsed = std::move(parsed), id](std::stop_token stop) {
    std::optional<std::vector<uint8_t>> thumb;
    RunThumbWork([&] {
      thumb = parsed.cover ? CoverThumbnail(parsed.target, parsed.height, parsed.width, stop)
                           : ThunmbNailIt(parsed.target, parsed.height, parsed.width, stop);
    });
    MadeReply made;
    if (!thumb || thumb->empty() || thumb->size() > UINT32_MAX)
      made.reply = StatusFrame(kNoThumb, id);
    else
      made.stream = MakeThumbStream(id, std::move(*thumb));
    return made;
  };
  StartMadeReply(request.link, std::move(make), PostThumbWork);
  return 0;
}
