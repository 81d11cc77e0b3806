// The single-instance lock: where it lies for each environment, and that a folder other users
// could write, or any other failure, is reported as what it is, never as "another instance".
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/instance_lock.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The XDG variables and HOME of one case; restored when it goes.
class Environment {
 public:
  Environment() {
    for (const char* name : kNames)
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    for (const char* name : kNames) unsetenv(name);
  }
  ~Environment() {
    for (const char* name : kNames) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  void Set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

 private:
  static constexpr const char* kNames[] = {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

}  // namespace

TEST(InstanceLock, LiesInAFolderOfTheUserOnly) {
  using Perms = fs::perms;
  // A folder of the case made beforehand, with its permissions.
  struct Made {
    const char* path;
    Perms perms;
  };
  struct Case {
    const char* what;
    const char* runtime;  // XDG_RUNTIME_DIR below the case's folder; nullptr: unset
    const char* cache;    // XDG_CACHE_HOME likewise; one without "/" is set as it stands
    std::vector<Made> made;
    InstanceLockResult result;
    const char* folder;   // where the lock file must lie
  };
  const Perms kPrivate = Perms::owner_all;
  const Perms kReadable = Perms::owner_all | Perms::group_read | Perms::group_exec |
                          Perms::others_read | Perms::others_exec;
  const Case cases[] = {
      {"runtime folder", "run", nullptr, {{"run", kPrivate}}, InstanceLockResult::kAcquired,
       "run"},
      {"no runtime folder: the cache folder, made", nullptr, "cache/vardel", {},
       InstanceLockResult::kAcquired, "cache/vardel"},
      {"nor a cache variable: ~/.cache", nullptr, nullptr, {}, InstanceLockResult::kAcquired,
       "home/.cache"},
      {"a relative cache variable is ignored", nullptr, "relative", {},
       InstanceLockResult::kAcquired, "home/.cache"},
      {"a cache folder others may read", nullptr, nullptr, {{"home/.cache", kReadable}},
       InstanceLockResult::kAcquired, "home/.cache"},
      {"a group-writable cache folder", nullptr, nullptr,
       {{"home/.cache", Perms::owner_all | Perms::group_all}}, InstanceLockResult::kFailed, ""},
      {"a world-writable runtime folder, as /tmp", "tmp", nullptr,
       {{"tmp", Perms::all | Perms::sticky_bit}}, InstanceLockResult::kFailed, ""},
      {"a runtime folder that is gone", "gone", nullptr, {}, InstanceLockResult::kFailed, ""},
      {"a lock file that cannot be opened (this case's name)", "run", nullptr,
       {{"run", kPrivate}, {"run/lock-8.lock", kPrivate}}, InstanceLockResult::kFailed, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "lock-" + std::to_string(n++);
    TempDir dir;
    Environment env;
    env.Set("HOME", dir / "home");
    if (c.runtime) env.Set("XDG_RUNTIME_DIR", dir / c.runtime);
    if (c.cache) env.Set("XDG_CACHE_HOME", std::strchr(c.cache, '/') ? dir / c.cache : c.cache);
    for (const Made& m : c.made) {
      fs::create_directories(dir / m.path);
      fs::permissions(dir / m.path, m.perms);
    }
    InstanceLockOutcome outcome = AcquireInstanceLock(name);
    EXPECT_EQ(outcome.result, c.result) << c.what << ": " << outcome.error;
    if (c.result == InstanceLockResult::kFailed) {
      EXPECT_FALSE(outcome.error.empty()) << c.what;
      continue;
    }
    const std::string folder = dir / c.folder;
    EXPECT_EQ(InstanceLockFolder(), folder) << c.what;
    EXPECT_TRUE(fs::is_regular_file(folder + "/" + name + ".lock")) << c.what;
    EXPECT_EQ(ModeOf(folder) & 022, 0u) << c.what;
    // A second taker finds it held as long as this process lives.
    EXPECT_EQ(AcquireInstanceLock(name).result, InstanceLockResult::kHeld) << c.what;
  }
}

// Root can give a folder away: one owned by another user is not private either.
TEST(InstanceLock, AFolderOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  TempDir dir;
  Environment env;
  fs::create_directory(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  ASSERT_EQ(chown((dir / "run").c_str(), 65534, 65534), 0);
  env.Set("XDG_RUNTIME_DIR", dir / "run");
  InstanceLockOutcome outcome = AcquireInstanceLock("lock-other");
  EXPECT_EQ(outcome.result, InstanceLockResult::kFailed);
  EXPECT_NE(outcome.error.find(dir / "run"), std::string::npos) << outcome.error;
  EXPECT_FALSE(fs::exists(dir / "run/lock-other.lock"));
}

// The service's lock is tested from outside by the GUI: held only while a holder has it, and
// the test itself never takes it (a holder starting meanwhile still gets it).
TEST(InstanceLock, HeldIsSeenWithoutTakingIt) {
  TempDir dir;
  Environment env;
  fs::create_directory(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  env.Set("XDG_RUNTIME_DIR", dir / "run");
  EXPECT_FALSE(IsInstanceLockHeld("held")) << "no lock file";
  WriteFile(dir / "run/held.lock", "");
  EXPECT_FALSE(IsInstanceLockHeld("held")) << "a file nobody locks";

  int holder = open((dir / "run/held.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  WriteFile(dir / "run/other.lock", "");
  EXPECT_TRUE(IsInstanceLockHeld("held"));
  EXPECT_FALSE(IsInstanceLockHeld("other")) << "another file of the folder";
  close(holder);
  EXPECT_FALSE(IsInstanceLockHeld("held")) << "after its holder let go";

  // Probing leaves it free for the real taker.
  EXPECT_EQ(AcquireInstanceLock("held").result, InstanceLockResult::kAcquired);
  EXPECT_TRUE(IsInstanceLockHeld("held"));
}

TEST(InstanceLock, PrivateRuntimeFolderIsTheUsersOnly) {
  struct Case {
    const char* what;
    fs::perms before;  // of run/vardel made beforehand; none: not made
    bool made;
    bool symlink;
  };
  const Case cases[] = {
      {"made when missing", fs::perms::none, false, false},
      {"kept when private", fs::perms::owner_all, true, false},
      {"narrowed when others could enter", fs::perms::owner_all | fs::perms::others_all, true,
       false},
      {"a link to elsewhere is refused", fs::perms::none, false, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Environment env;
    fs::create_directory(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    env.Set("XDG_RUNTIME_DIR", dir / "run");
    if (c.made) {
      fs::create_directory(dir / "run/vardel");
      fs::permissions(dir / "run/vardel", c.before);
    }
    if (c.symlink) {
      fs::create_directory(dir / "elsewhere");
      fs::create_directory_symlink(dir / "elsewhere", dir / "run/vardel");
    }
    std::string error;
    std::string folder = PrivateRuntimeFolder("vardel", &error);
    if (c.symlink) {
      EXPECT_EQ(folder, "") << c.what;
      EXPECT_FALSE(error.empty()) << c.what;
      continue;
    }
    EXPECT_EQ(folder, dir / "run/vardel") << c.what << ": " << error;
    EXPECT_EQ(ModeOf(folder), 0700u) << c.what;
  }
}
