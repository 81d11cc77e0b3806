// The floor of the photo-sorting benchmark: what sorting costs with nothing but the work
// itself. For every .jpg in FOLDER, read the capture date (EXIF DateTimeOriginal) from the
// file's head and move the file into FOLDER/YYYY-MM-DD/, made when missing; as exiftool
// '-Directory<DateTimeOriginal' -d %Y-%m-%d does. Files without a date stay.
//   tiding_floor FOLDER          prints "moved=N seconds=S"
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Tiff {
  const uint8_t* base;
  size_t size;
  bool little;
  uint32_t U16(size_t at) const {
    if (at + 2 > size) return 0;
    return little ? base[at] | base[at + 1] << 8 : base[at] << 8 | base[at + 1];
  }
  uint32_t U32(size_t at) const {
    if (at + 4 > size) return 0;
    return little ? U16(at) | U16(at + 2) << 16 : U16(at) << 16 | U16(at + 2);
  }
  // The value offset of tag in the IFD at ifd, or 0.
  uint32_t Find(uint32_t ifd, uint16_t tag) const {
    const uint32_t count = U16(ifd);
    for (uint32_t i = 0; i < count; ++i) {
      const size_t entry = ifd + 2 + 12 * i;
      if (entry + 12 > size) return 0;
      if (U16(entry) == tag) return U32(entry + 8);
    }
    return 0;
  }
};

// "YYYY-MM-DD" from the file's EXIF block, or nothing.
std::optional<std::string> CaptureDay(const uint8_t* data, size_t size) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
  for (size_t at = 2; at + 4 <= size && data[at] == 0xFF;) {
    const uint8_t marker = data[at + 1];
    const size_t length = data[at + 2] << 8 | data[at + 3];
    if (marker == 0xDA || marker == 0xD9) break;
    if (marker == 0xE1 && at + 2 + length <= size && length > 8 &&
        std::memcmp(data + at + 4, "Exif\0\0", 6) == 0) {
      Tiff tiff{data + at + 10, length - 8, data[at + 10] == 'I'};
      const uint32_t exif = tiff.Find(tiff.U32(4), 0x8769);
      const uint32_t date = exif ? tiff.Find(exif, 0x9003) : 0;
      if (!date || date + 10 > tiff.size) return std::nullopt;
      std::string day(reinterpret_cast<const char*>(tiff.base + date), 10);
      day[4] = day[7] = '-';
      return day;
    }
    at += 2 + length;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tiding_floor FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) names.push_back(name);
    }
    closedir(dir);
  } else {
    std::perror("opendir");
    return 1;
  }
  std::vector<uint8_t> head(64 * 1024);
  int moved = 0;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t got = read(fd, head.data(), head.size());
    close(fd);
    if (got <= 0) continue;
    const std::optional<std::string> day = CaptureDay(head.data(), static_cast<size_t>(got));
    if (!day) continue;
    const std::string into = folder + "/" + *day;
    if (mkdir(into.c_str(), 0755) != 0 && errno != EEXIST) continue;
    if (rename(path.c_str(), (into + "/" + name).c_str()) == 0) ++moved;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("moved=%d seconds=%.4f\n", moved, seconds);
  return 0;
}
