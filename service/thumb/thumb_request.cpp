#include "service/thumb/thumb_request.h"

#include <strings.h>

#include <algorithm>

#include "common/file_util.h"
#include "common/frame.h"
#include "common/wire.h"
#include "service/db/shared_path.h"
#include "service/device/peer_login.h"
#include "service/log/clog.h"
#include "service/thumb/thumbnail.h"
#include "service/transfer/download.h"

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

std::vector<uint8_t> Chunk(uint32_t id, std::span<const uint8_t> thumb, size_t offset) {
  const size_t n = std::min(kThumbChunkData, thumb.size() - offset);
  std::vector<uint8_t> frame(16 + n);
  EncodeMsgHeader({static_cast<uint16_t>(16 + n), OPCODE_REQ_THUMB, id}, frame.data());
  PutU32(frame.data() + 8, static_cast<uint32_t>(thumb.size()));
  PutU32(frame.data() + 12, static_cast<uint32_t>(offset));
  std::copy_n(thumb.begin() + static_cast<ptrdiff_t>(offset), n, frame.begin() + 16);
  return frame;
}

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
                                                   int width) {
  if (CheckPathExists(folder + "/" + kCoverName) == 0) {
    std::optional<std::string> cover = SharedFile(folder, kCoverName);
    if (!cover) return std::nullopt;
    return ThunmbNailIt(*cover, height, width);
  }
  for (const std::string& name : JpgNamesSorted(folder)) {
    std::optional<std::string> file = SharedFile(folder, name);
    if (!file) continue;
    if (auto thumb = ThunmbNailIt(*file, height, width)) return thumb;
  }
  return std::nullopt;
}

int SendThumbStatus(const Link& link, uint16_t status, uint32_t id) {
  std::vector<uint8_t> frame(12, 0);
  EncodeMsgHeader({12, OPCODE_RES_THUMB_STATUS, id}, frame.data());
  PutU16(frame.data() + 8, status);
  return SendToLink(link, frame);
}

int SendThumbnail(const Link& link, uint32_t id, std::span<const uint8_t> thumb) {
  for (size_t offset = 0; offset < thumb.size(); offset += kThumbChunkData) {
    if (int rc = SendToLink(link, Chunk(id, thumb, offset)); rc != 0) {
      SendThumbStatus(link, kNoThumb, id);
      VLOG_ERROR(kTagCommLib, "Write return message error.");
      return rc;
    }
  }
  return SendThumbStatus(link, kThumbSent, id);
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

  std::optional<std::vector<uint8_t>> thumb =
      parsed.cover ? CoverThumbnail(parsed.target, parsed.height, parsed.width)
                   : ThunmbNailIt(parsed.target, parsed.height, parsed.width);
  if (!thumb || thumb->empty() || thumb->size() > UINT32_MAX)
    return SendThumbStatus(request.link, kNoThumb, id);

  return SendThumbnail(request.link, id, *thumb);
}
