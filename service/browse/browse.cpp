/*
 * Answers browsing requests: the shared folders, a folder's entries, the media roots, the media in
 * a folder and a file's digest. Each handler passes the device login gate first, and those that
 * read the body test its length before touching it. Short answers are put in reply; folder
 * listings are built on a worker after the path has been checked, and media roots are streamed by
 * the handler itself. The result is 0 or an error code, and a path error fills reply as well.
 */
#include "service/browse/browse.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

#include "common/file_util.h"
#include "common/frame.h"
#include "common/str_util.h"
#include "common/wire.h"
#include "service/browse/listing.h"
#include "service/db/database.h"
#include "service/device/peer_login.h"
#include "service/log/clog.h"
#include "service/state/globals.h"
#include "service/transfer/download.h"
#include "service/transfer/link_stream.h"
#include "service/transfer/media_type.h"
#include "service/transfer/phone_path.h"

namespace {

// The shortest bodies served: up to the end of the last field read. The rest of each request's
// width (356 for 0x2003, 320 for the others) is not read and may be left out.
constexpr size_t kListRequestSize = 257;       // 0x2003: byte 0, path 1-255, format flag 256
constexpr size_t kMediaRootRequestSize = 4;    // 0x101: u32 media type
constexpr size_t kMediaListRequestSize = 256;  // 0x102: media type 0, path 1-255
constexpr size_t kMd5RequestSize = 256;        // 0x103: path 0-255
constexpr uint16_t kEmptyListSize = 368;
constexpr uint16_t kEmptyMediaListSize = 332;
constexpr const char* kRootTime = "2000-01-01 00:00:00";

// A whole frame with its header written and the rest zero. One length serves both the buffer and
// the header, so the two cannot differ.
std::vector<uint8_t> Bare(uint16_t length, uint16_t opcode, uint32_t id) {
  std::vector<uint8_t> frame(length, 0);
  EncodeMsgHeader({length, opcode, id}, frame.data());
  return frame;
}

std::mutex g_BuildHookMutex;
std::function<void()> g_BuildHook;

void RunBuildHook() {
  std::function<void()> hook;
  {
    // The hook is copied under the lock but called outside it, so a slow hook doesn't hold up
    // SetListingBuildHook, and one that calls it doesn't deadlock.
    std::lock_guard lock(g_BuildHookMutex);
    hook = g_BuildHook;
  }
  if (hook) hook();
}

void LogListing(size_t lines) {
  VLOG_DEBUG(kTagIntranet, "share size %d.package number %d", static_cast<int>(lines),
             static_cast<int>(PacketCount(lines)));
}

// The lines of folder's entries that keep accepts (all without keep): read once, an entry's
// time from its one status. Nothing when stop is requested or the service stops first.
std::optional<ListingLines> ListFolderLines(const std::string& folder, const std::stop_token& stop,
                                            const std::function<bool(const FolderEntry&)>& keep) {
  ListingLines lines;
  LocalTimeText time;
  // Tells a walk that was broken off from one that finished; without it a half-read folder would
  // be sent as a complete listing.
  bool stopped = false;
  // One entry is reused for the whole walk, so keep must not hold on to the reference it gets.
  FolderEntry entry;
  VisitFolderEntries(folder, [&](int type, const char* name, const struct stat& st) {
    if (stop.stop_requested() || g_StopFlag) {
      stopped = true;
      return false;
    }
    entry.type = type;
    entry.name = name;
    if (keep && !keep(entry)) return true;
    // Type 0 is listed with size 0, whatever its status says.
    lines.Add(type, type == 0 ? 0 : static_cast<uint64_t>(st.st_size), time.Of(st.st_mtime),
              entry.name);
    return true;
  });
  if (stopped) return std::nullopt;
  return lines;
}

// A folder's listing, made on a worker for a local connection: its packets, or the empty reply
// when nothing is listed.
void StartFolderListing(const Request& request, std::string folder, const ListingFormat& format,
                        uint16_t empty_size, std::function<bool(const FolderEntry&)> keep) {
  // The worker may run after the handler has returned, so the lambda owns the folder, format and
  // filter and holds no reference to the request.
  StartMadeReply(request.link, [folder = std::move(folder), format, empty_size,
                                keep = std::move(keep)](std::stop_token stop) {
    RunBuildHook();
    MadeReply made;
    std::optional<ListingLines> lines = ListFolderLines(folder, stop, keep);
    // A stopped walk gives neither reply nor stream, unlike an empty folder, which gets the empty
    // frame.
    if (!lines) return made;
    if (lines->empty()) {
      made.reply = Bare(empty_size, format.opcode, format.id);
    } else {
      // The count must be logged before the lines are moved into the stream.
      LogListing(lines->size());
      made.stream = MakeListingStream(std::move(*lines), format);
    }
    return made;
  });
}

// The folder of a listing request, prepared and tested; 0 or the result to return.
int ListingFolder(const std::string& field, PhonePath& folder) {
  VLOG_DEBUG(kTagIntranet, "get file list in dir:%s", field.c_str());
  folder = ConvertPhonePath(field, {.listing = true});
  // An empty path has a result of its own and is never passed to the folder check.
  if (folder.state == PhonePathState::kEmpty) {
    VLOG_DEBUG(kTagIntranet, "%s.", "def share dir is empty.");
    return kResultEmptyPath;
  }
  VLOG_DEBUG(kTagIntranet, "get %s sub file.", folder.path.c_str());
  return CheckPhoneFolder(folder);
}

// As long as the successful reply, 88 bytes, but with the error opcode. Byte 24, set to 1, is the
// first after the place of the 16-byte digest at 8 to 23.
std::vector<uint8_t> Md5Failure(uint32_t id) {
  std::vector<uint8_t> reply = Bare(88, OPCODE_RES_DOWNLOAD_ERROR, id);
  reply[24] = 1;
  return reply;
}

}  // namespace

// Replaces the earlier hook; an empty function turns it off. A worker that has already copied the
// old one still runs it.
void SetListingBuildHook(std::function<void()> hook) {
  std::lock_guard lock(g_BuildHookMutex);
  g_BuildHook = std::move(hook);
}

int GetShareInfo(const Request& request, std::vector<uint8_t>& reply) {
  if (!PassDeviceLoginGate(request)) return kResultNoDeviceLogin;
  VLOG_DEBUG(kTagIntranet, "get share dir");
  std::vector<std::string> shared;
  ParseShareInfo(shared);
  std::string text;
  uint16_t count = 0;
  for (const std::string& path : shared) {
    // The line end counts towards the frame's size. The first folder that doesn't fit ends the
    // list, so shorter ones after it are left out too.
    std::string line = ToPhoneText(path) + "\r\n";
    // A reply is one frame: folders that would not fit its 16-bit length are left out.
    if (20 + text.size() + line.size() > MaxFrameOnLink(request.link)) break;
    text += line;
    ++count;
  }
  VLOG_DEBUG(kTagIntranet, "share dir size: %d info :%s", static_cast<int>(count), text.c_str());
  // The count is at bytes 8-9 and the text starts at 20: 7 bytes of text make a frame of 27. With
  // no shares the reply is 20 bytes and the count 0.
  reply = Bare(static_cast<uint16_t>(20 + text.size()), OPCODE_GET_SHARE_INFO, request.header.id);
  PutU16(reply.data() + 8, count);
  std::copy(text.begin(), text.end(), reply.begin() + 20);
  return 0;
}

int GetAllSubFile(const Request& request, std::vector<uint8_t>& reply) {
  if (!PassDeviceLoginGate(request)) return kResultNoDeviceLogin;
  if (request.body.size() < kListRequestSize) {
    VLOG_ERROR(kTagIntranet, "Input msg buffer pointer is null.");
    return kResultNoBody;
  }
  const uint32_t id = request.header.id;
  PhonePath folder;
  // A failed path gives the caller both an empty list frame and the error code.
  if (int rc = ListingFolder(ReadTextField(request.body, 1, 255), folder); rc != 0) {
    reply = Bare(kEmptyListSize, request.header.opcode, id);
    return rc;
  }
  // Byte 256 is the last one kListRequestSize vouches for. Only the character '1' picks the new
  // format; any other value is taken as the old one and marked '0'.
  const bool new_format = request.body[256] == '1';
  ListingFormat format{request.header.opcode, id, {}, !new_format};
  format.mark[0] = new_format ? '1' : '0';
  // Without a filter every entry is listed. reply stays untouched, as the worker supplies the
  // answer.
  StartFolderListing(request, folder.path, format, kEmptyListSize, {});
  return 0;
}

int ReqMediaRoot(const Request& request, std::vector<uint8_t>&) {
  if (!PassDeviceLoginGate(request)) return kResultNoDeviceLogin;
  if (request.body.size() < kMediaRootRequestSize) {
    VLOG_ERROR(kTagIntranet, "Input msg buffer pointer is null.");
    return kResultNoBody;
  }
  // Only type 0 means audio; every other number picks the video folder.
  const bool audio = GetU32(request.body.data()) == 0;
  std::vector<std::string> roots;
  ParseShareInfo(roots);
  DefaultShareDirs defaults;
  ParseDefaultDir(defaults);
  // The default media folder comes after the shares and goes through the same existence check.
  roots.push_back(audio ? defaults.def_music : defaults.def_video);

  ListingLines lines;
  for (std::string& root : roots) {
    if (CheckDirExists(root) != 0) continue;
    // One trailing separator is dropped, so "/music/" is listed as "/music".
    if (root.ends_with('/') || root.ends_with('\\')) root.pop_back();
    lines.Add(0, 0, kRootTime, root);
  }
  // When no root exists, the handler returns 0 without filling reply or starting a stream.
  if (lines.empty()) return 0;
  LogListing(lines.size());
  const ListingFormat format{request.header.opcode, request.header.id, {}, false};
  StartLinkStream(request.link, MakeListingStream(std::move(lines), format));
  return 0;
}

int ReqMediaList(const Request& request, std::vector<uint8_t>& reply) {
  if (!PassDeviceLoginGate(request)) return kResultNoDeviceLogin;
  if (request.body.size() < kMediaListRequestSize) {
    VLOG_ERROR(kTagIntranet, "Input msg buffer pointer is null.");
    return kResultNoBody;
  }
  const uint32_t id = request.header.id;
  const int media_type = request.body[0];
  PhonePath folder;
  if (int rc = ListingFolder(ReadTextField(request.body, 1, 255), folder); rc != 0) {
    reply = Bare(kEmptyMediaListSize, request.header.opcode, id);
    return rc;
  }
  // The path is copied into the filter because the filter runs later, on the worker. An entry is
  // kept when ScanMediaFiles returns 0.
  auto is_media = [path = folder.path, media_type](const FolderEntry& entry) {
    return ScanMediaFiles(path, entry, media_type, 2) == 0;
  };
  StartFolderListing(request, folder.path, {request.header.opcode, id, {}, false},
                     kEmptyMediaListSize, is_media);
  return 0;
}

int ReqMD5(const Request& request, std::vector<uint8_t>& reply) {
  if (!PassDeviceLoginGate(request)) return kResultNoDeviceLogin;
  if (request.body.size() < kMd5RequestSize) {
    VLOG_ERROR(kTagUser, "Input msg buffer pointer is null.");
    return kResultNoBody;
  }
  const uint32_t id = request.header.id;
  // Here the path starts at byte 0; in the listing requests it starts at byte 1, after another
  // field.
  PhonePath file = ConvertPhonePath(ReadTextField(request.body, 0, 256));
  if (file.state == PhonePathState::kEmpty) {
    VLOG_DEBUG(kTagIntranet, "%s.", "def share dir is empty.");
    reply = Md5Failure(id);
    return kResultEmptyPath;
  }
  VLOG_DEBUG(kTagIntranet, "Get MD5 of file :%s", file.path.substr(0, 255).c_str());
  std::string resolved;
  if (int rc = CheckPhoneFile(file, &resolved); rc != 0) {
    reply = Md5Failure(id);
    return rc;
  }
  struct stat st;
  // The check can return 0 and still leave no resolved path; that counts as a missing file and
  // gives -1.
  if (resolved.empty()) {
    VLOG_ERROR(kTagIntranet, "File %s not exits.", file.path.c_str());
    reply = Md5Failure(id);
    return -1;
  }
  // stat succeeds on a folder too, with rc 0, so -1 is returned then to keep the failure from
  // looking like success.
  if (int rc = stat(resolved.c_str(), &st); rc != 0 || !S_ISREG(st.st_mode)) {
    VLOG_ERROR(kTagIntranet, "Get file %s size error.", file.path.c_str());
    reply = Md5Failure(id);
    return rc != 0 ? rc : -1;
  }
  std::array<uint8_t, 16> digest = FingerprintBytes(resolved);
  reply = Bare(88, request.header.opcode, id);
  // The 16 digest bytes fill 8 to 23; byte 24 stays 0, where Md5Failure has 1.
  std::copy(digest.begin(), digest.end(), reply.begin() + 8);
  return 0;
}
