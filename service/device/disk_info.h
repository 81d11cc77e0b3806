// Size and free space of all drives: the mounted real file systems, each counted once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct MountEntry {
  std::string source;
  std::string target;  // mount point, octal escapes ("\040") decoded
  std::string type;
};

// The lines of a /proc/self/mounts text.
std::vector<MountEntry> ParseMounts(std::string_view text);
// False for the kernel's pseudo file systems (proc, sysfs, tmpfs, cgroup, ...), which hold
// no user data.
bool IsRealFileSystem(std::string_view type);

struct FileSystemSpace {
  uint64_t device = 0;  // the file system's device number: bind mounts share it
  uint64_t total = 0;   // bytes
  uint64_t free = 0;    // bytes
};
using SpaceQuery = std::function<std::optional<FileSystemSpace>(const std::string& mount_point)>;

struct DiskTotals {
  float total = 0;  // bytes, summed in single precision file system by file system
  float free = 0;
};
// Sums the real file systems of mounts; one that the query cannot answer, or that has no
// blocks, is skipped, and a device seen before is not counted again.
DiskTotals SumDisks(const std::vector<MountEntry>& mounts, const SpaceQuery& query);

// statvfs of the mount point (total bytes and all free bytes, reserved blocks included) and
// its device number.
std::optional<FileSystemSpace> QueryFileSystemSpace(const std::string& mount_point);
// SumDisks over /proc/self/mounts.
DiskTotals ReadDiskTotals();
