#include "service/transfer/phone_path.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/charset.h"
#include "common/file_util.h"
#include "common/str_util.h"
#include "service/db/shared_path.h"
#include "service/state/globals.h"

namespace {

bool NoConversion() { return g_DefaultEncoding.empty() || g_DefaultEncoding == "en"; }

// "." dropped, ".." takes back the part before it; nullopt when the path is relative or climbs
// above "/".
std::optional<std::string> Canonical(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::vector<std::string> parts;
  for (std::string& part : SplitString(path, "/")) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

std::string ListingCut(std::string path) {
  path = TrimString(path);
  if (size_t cr = path.find('\r'); cr != std::string::npos) path.resize(cr);
  if (path.size() > 254) path.resize(254);
  return path;
}

std::optional<std::string> RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out(real);
  std::free(real);
  return out;
}

}  // namespace

std::string ReadTextField(std::span<const uint8_t> body, size_t offset, size_t width) {
  if (offset >= body.size()) return {};
  width = std::min(width, body.size() - offset);
  const char* start = reinterpret_cast<const char*>(body.data() + offset);
  return std::string(start, strnlen(start, width));
}

PhonePath ConvertPhonePath(const std::string& utf8, PhonePathOptions options) {
  std::string path = utf8;
  if (!NoConversion()) path = ConvertCharset("utf-8", g_DefaultEncoding + "//IGNORE", path);
  path = FromDefaultMarkerPath(ReplaceAll(path, "\\", "/"));
  if (options.listing) path = ListingCut(path);
  if (path.empty()) return {PhonePathState::kEmpty, {}};
  std::optional<std::string> canonical = Canonical(path);
  if (!canonical) return {PhonePathState::kOutside, path};
  return {PhonePathState::kOk, *canonical};
}

int CheckPhoneFolder(const PhonePath& folder) {
  if (folder.state != PhonePathState::kOk) return kPathNotShared;
  return CheckSharedPath(folder.path);
}

int CheckPhoneFile(const PhonePath& file, std::string* resolved) {
  if (file.state != PhonePathState::kOk) return kPathNotShared;
  struct stat st;
  const bool exists = lstat(file.path.c_str(), &st) == 0;
  if (exists && !S_ISLNK(st.st_mode)) {
    // Not a symlink: its real path is its folder's real path and its name, so the folder of
    // the real path is the folder to test, and it needs no second resolving.
    if (std::optional<std::string> real = RealPath(file.path)) {
      if (int rc = CheckSharedRealFolder(GetParentPath(*real)); rc != 0) return rc;
      if (resolved) *resolved = *real;
      return 0;
    }
  }
  if (int rc = CheckSharedPath(GetParentPath(file.path)); rc != 0) return rc;
  if (!exists) return 0;
  std::optional<std::string> real = RealPath(file.path);
  // A dangling symlink leads nowhere; it is treated as no file.
  if (!real) return 0;
  // Through a symlink the file may lie in another folder, which must be shared too; the same
  // folder needs no second look.
  const std::string real_parent = GetParentPath(*real);
  if (real_parent != GetParentPath(file.path) && CheckSharedPath(real_parent) != 0)
    return kPathNotShared;
  if (resolved) *resolved = *real;
  return 0;
}

std::string ToPhoneText(const std::string& local) {
  return NoConversion() ? local : ConvertCharset(g_DefaultEncoding, "utf-8", local);
}
