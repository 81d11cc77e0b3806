// Disk information: which mounted file systems count, and how they are summed.
#include <gtest/gtest.h>

#include <map>

#include "service/device/disk_info.h"

namespace {

TEST(DiskInfoTest, MountsFileIsReadWithItsEscapes) {
  // The mounts file writes a space in a path as octal \040. The last line has too few fields and
  // is dropped, so four lines give three entries.
  auto mounts = ParseMounts(
      "/dev/sda1 / ext4 rw,relatime 0 0\n"
      "proc /proc proc rw,nosuid 0 0\n"
      "/dev/sdb1 /media/My\\040Disk vfat rw 0 0\n"
      "broken-line\n");
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].source, "/dev/sda1");
  EXPECT_EQ(mounts[0].type, "ext4");
  EXPECT_EQ(mounts[2].target, "/media/My Disk");
  EXPECT_EQ(mounts[2].type, "vfat");
}

TEST(DiskInfoTest, RealFileSystemsAreSummedEachOnce) {
  constexpr uint64_t GiB = uint64_t{1} << 30;
  std::vector<MountEntry> mounts = {
      {"/dev/sda1", "/", "ext4"},
      {"proc", "/proc", "proc"},
      {"tmpfs", "/run", "tmpfs"},
      {"/dev/sda1", "/srv/bind", "ext4"},   // a bind mount of the root file system
      {"/dev/sdb1", "/home", "xfs"},
      {"/dev/sdc1", "/media/usb", "vfat"},  // no medium: the query fails
      {"server:/x", "/mnt/nfs", "nfs4"},
      {"cgroup2", "/sys/fs/cgroup", "cgroup2"},
      {"empty", "/mnt/empty", "ext4"},       // no blocks
  };
  // The first number identifies the file system. "/" and "/srv/bind" share 1, so their space
  // counts once. "/media/usb" has no entry, so its query fails and it adds nothing.
  std::map<std::string, FileSystemSpace> spaces = {
      {"/", {1, 100 * GiB, 25 * GiB}},
      {"/proc", {2, 1 * GiB, 1 * GiB}},
      {"/run", {3, 2 * GiB, 2 * GiB}},
      {"/srv/bind", {1, 100 * GiB, 25 * GiB}},
      {"/home", {4, 400 * GiB, 100 * GiB}},
      {"/mnt/nfs", {5, 500 * GiB, 250 * GiB}},
      {"/sys/fs/cgroup", {6, 9 * GiB, 9 * GiB}},
      {"/mnt/empty", {7, 0, 0}},
  };
  DiskTotals totals = SumDisks(mounts, [&](const std::string& target) -> std::optional<FileSystemSpace> {
    auto it = spaces.find(target);
    if (it == spaces.end()) return std::nullopt;
    return it->second;
  });
  // In GiB the total is 100 + 400 + 500 = 1000 and the free space 25 + 100 + 250 = 375. The proc,
  // tmpfs and cgroup2 mounts have space here too, but their type keeps them out.
  EXPECT_FLOAT_EQ(totals.total, static_cast<float>(1000 * GiB));
  EXPECT_FLOAT_EQ(totals.free, static_cast<float>(375 * GiB));
}

TEST(DiskInfoTest, PseudoFileSystemsDoNotCount) {
  for (const char* type : {"proc", "sysfs", "tmpfs", "devtmpfs", "cgroup", "cgroup2", "devpts",
                           "squashfs", ""})
    EXPECT_FALSE(IsRealFileSystem(type)) << type;
  // Network shares and overlay count as real, while an empty type above does not.
  for (const char* type : {"ext4", "xfs", "btrfs", "vfat", "ntfs3", "nfs4", "cifs", "overlay"})
    EXPECT_TRUE(IsRealFileSystem(type)) << type;
}

TEST(DiskInfoTest, ThisMachineHasSomeDisk) {
  // The real figures differ by machine, so only their relation is checked.
  DiskTotals totals = ReadDiskTotals();
  EXPECT_GT(totals.total, 0.0f);
  EXPECT_LE(totals.free, totals.total);
}

}  // namespace
