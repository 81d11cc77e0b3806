/*
 * Tells audio and video by file extension alone, without reading contents. ScanMediaFiles handles
 * one folder entry and calls itself for what a folder holds, with depth one lower, stopping at the
 * first hit. Results read like exit codes, 0 meaning yes.
 */
#include "service/transfer/media_type.h"

#include <strings.h>

#include <array>

#include "common/file_util.h"

namespace {

// ".MID" stands twice, as the table has always had it.
constexpr std::array<const char*, 16> kAudio = {
    ".MP3", ".M4A", ".MID", ".XMF",  ".OGG", ".WMA", ".CD",   ".WAV",
    ".AIFF", ".AU", ".MPEG", ".MID", ".VQF", ".AMR", ".FLAC", ".APE",
};
constexpr std::array<const char*, 14> kVideo = {
    ".3GP", ".MP4", ".RMVB", ".AVI", ".MPG", ".MOV", ".SWF",
    ".ASF", ".WMV", ".NAVI", ".MKV", ".FLV", ".F4V", ".WEBM",
};

template <size_t N>
bool InTable(const std::string& extension, const std::array<const char*, N>& table) {
  for (const char* entry : table)
    if (strcasecmp(extension.c_str(), entry) == 0) return true;
  return false;
}

}  // namespace

int IsMediaType(const std::string& name, int media_type) {
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return 1;
  // The dot stays in, as in the tables. A full path works too: "/x.mp3/readme" gives
  // ".mp3/readme", which matches nothing.
  std::string extension = name.substr(dot);
  if (media_type == kMediaAudio) return InTable(extension, kAudio) ? 0 : 1;
  if (media_type == kMediaVideo) return InTable(extension, kVideo) ? 0 : 1;
  return 1;
}

int ScanMediaFiles(const std::string& folder, const FolderEntry& entry, int media_type, int depth) {
  std::string path = FromDefaultMarkerPath(folder + "/" + entry.name);
  const bool is_folder = entry.type == 0;
  if (depth < 1) return 1;
  if (depth == 1) {
    // At the last level an existing folder is a hit without being listed: with depth 3, "a"
    // holding "b" holding an empty "c" gives 0 at "c".
    if (is_folder && CheckDirExists(path) == 0) return 0;
    if (!is_folder && CheckPathExists(path) == 0) return IsMediaType(path, media_type);
    return 1;
  }
  if (path.empty()) return 1;
  if (!is_folder || CheckDirExists(path) != 0) {
    if (!is_folder && CheckPathExists(path) == 0) return IsMediaType(entry.name, media_type);
    return 1;
  }
  for (const FolderEntry& inner : ListFolderEntries(path))
    if (ScanMediaFiles(path, inner, media_type, depth - 1) == 0) return 0;
  return 1;
}
