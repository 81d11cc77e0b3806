/*
 * Adds up the size and free space of the mounted file systems by walking the kernel's mount list.
 * ReadDiskTotals reads the text, ParseMounts turns it into entries, and SumDisks asks the passed
 * query about each entry of a real type. SumDisks itself touches no system state, so a caller can
 * give it made-up mounts and a made-up query.
 */
#include "service/device/disk_info.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace {

// The mounts file writes space, tab, newline and backslash as "\ooo".
std::string DecodeMountField(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // Needs three characters after the backslash; a backslash without three octal digits is copied
    // as it stands. "\040" gives 0*64 + 4*8 + 0 = 32, a space.
    if (field[i] == '\\' && i + 3 < field.size()) {
      std::string_view digits = field.substr(i + 1, 3);
      bool octal = digits.size() == 3;
      for (char c : digits) octal = octal && c >= '0' && c <= '7';
      if (octal) {
        out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

std::vector<MountEntry> ParseMounts(std::string_view text) {
  std::vector<MountEntry> mounts;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string source, target, type;
    // Lines with fewer than three fields are skipped. Splitting comes before decoding, because a
    // decoded space in a mount point would shift the fields behind it.
    if (!(fields >> source >> target >> type)) continue;
    mounts.push_back({DecodeMountField(source), DecodeMountField(target), type});
  }
  return mounts;
}

bool IsRealFileSystem(std::string_view type) {
  static const std::set<std::string_view> kPseudo = {
      "autofs",    "binfmt_misc", "bpf",     "cgroup",   "cgroup2",    "configfs",
      "debugfs",   "devpts",      "devtmpfs", "efivarfs", "fusectl",   "hugetlbfs",
      "mqueue",    "nsfs",        "proc",    "pstore",   "ramfs",      "rpc_pipefs",
      "securityfs", "selinuxfs",  "squashfs", "sysfs",   "tmpfs",      "tracefs",
      "fuse.gvfsd-fuse", "fuse.portal", "nfsd",
  };
  // A type not listed counts as real, so network mounts such as nfs4 are summed too.
  return !type.empty() && kPseudo.count(type) == 0;
}

DiskTotals SumDisks(const std::vector<MountEntry>& mounts, const SpaceQuery& query) {
  DiskTotals totals;
  std::set<uint64_t> seen;
  for (const MountEntry& mount : mounts) {
    if (!IsRealFileSystem(mount.type)) continue;
    std::optional<FileSystemSpace> space = query(mount.target);
    // Tested before the device is recorded, so a mount that fails here does not hide a later
    // usable mount of the same device.
    if (!space || space->total == 0) continue;
    if (!seen.insert(space->device).second) continue;
    totals.total += static_cast<float>(space->total);
    totals.free += static_cast<float>(space->free);
  }
  return totals;
}

std::optional<FileSystemSpace> QueryFileSystemSpace(const std::string& mount_point) {
  struct statvfs fs;
  struct stat st;
  if (statvfs(mount_point.c_str(), &fs) != 0 || stat(mount_point.c_str(), &st) != 0)
    return std::nullopt;
  FileSystemSpace space;
  space.device = static_cast<uint64_t>(st.st_dev);
  // f_blocks counts units of f_frsize: 1000 blocks of 4096 bytes are 4096000 bytes. The cast makes
  // the product 64 bits wide.
  space.total = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
  space.free = static_cast<uint64_t>(fs.f_bfree) * fs.f_frsize;
  return space;
}

DiskTotals ReadDiskTotals() {
  std::ifstream file("/proc/self/mounts");
  // The extra parentheses keep this from being parsed as a function declaration. If the file
  // cannot be opened the text is empty and both totals are 0.
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return SumDisks(ParseMounts(text), QueryFileSystemSpace);
}
