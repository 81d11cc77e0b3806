/*
 * Opens the picture once and takes everything from that descriptor: the file type, the
 * modification time for the thumbnail's comments, and the pixels, read as BMP or JPEG depending on
 * the name.
 */
#include "service/thumb/thumbnail.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "common/unique_fd.h"
#include "service/log/clog.h"
#include "service/thumb/bmp_reader.h"
#include "service/thumb/jpeg_codec.h"

bool IsBmpName(const std::string& path) {
  // The search covers the whole path, yet a dot in a folder's name cannot match: "/x.bmp/y" gives
  // "bmp/y", which equals neither spelling.
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string extension = path.substr(dot + 1);
  return extension == "bmp" || extension == "BMP";
}

std::optional<std::vector<uint8_t>> ThunmbNailIt(const std::string& path, int height, int width,
                                                 std::stop_token stop) {
  // Not blocking: a FIFO in a shared folder must not stall the link; it is refused below.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (!fd || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    VLOG_DEBUG(kTagIntranet, "open jpeg %s error", path.c_str());
    return std::nullopt;
  }
  const PictureFacts facts{path, static_cast<int64_t>(st.st_mtime)};
  if (IsBmpName(path)) return BmpThumbnail(FileSource(fd.Get()), width, height, facts, stop);

  FILE* file = fdopen(fd.Get(), "rb");
  if (!file) return std::nullopt;
  // The FILE owns the descriptor from here and fclose closes it; released before fdopen had
  // succeeded, it would leak on the early return.
  fd.Release();
  std::optional<std::vector<uint8_t>> thumb = JpegThumbnail(file, width, height, facts, stop);
  std::fclose(file);
  if (!thumb) VLOG_DEBUG(kTagIntranet, "open jpeg %s error", path.c_str());
  return thumb;
}
