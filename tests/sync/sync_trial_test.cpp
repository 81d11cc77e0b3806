// The whole sync pair in network namespaces: a supernode and two PCs whose only way out is the
// supernode's namespace (it routes between them, as the Internet would). In the first trial each
// PC's VardelSyncNet (through the helper, with a stand-in of pkexec that runs it as this user,
// root) and VardelSync are started with the worker's command lines; in the second each PC is
// switched on and off from its sync page (tests/sync/sync_page_pc). Needs root, /dev/net/tun, ip,
// edge, supernode, unison, bwrap and nft; skips with a message otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "common/process_run.h"
#include "gui/sync/sync_logic.h"
#include "sync/sync_launch.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
const std::string kBuild = VARDEL_BUILD_DIR;
const std::string kKey = "$1$pomtek$abcdefghijklmnopqrstuv";
const std::string kAccount = "alice@example.co.uk";

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

ProcessResult RunCommand(const std::vector<std::string>& argv) {
  RunOptions options;
  options.timeout = std::chrono::seconds(120);
  std::optional<ProcessResult> result = RunAndCapture(argv, options);
  return result.value_or(ProcessResult{});
}

// How often line stands alone in text.
size_t Lines(const std::string& text, const std::string& line) {
  size_t count = 0;
  for (size_t at = 0; (at = text.find(line + "\n", at)) != std::string::npos; at += line.size())
    count += at == 0 || text[at - 1] == '\n';
  return count;
}

// The processes that live in the network namespace ns: pid and name.
std::vector<std::pair<pid_t, std::string>> ProcessesIn(const std::string& ns) {
  std::vector<std::pair<pid_t, std::string>> found;
  struct stat wanted {};
  if (stat(("/run/netns/" + ns).c_str(), &wanted) != 0) return found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    struct stat net {};
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos ||
        stat((entry.path() / "ns/net").c_str(), &net) != 0 || net.st_ino != wanted.st_ino ||
        net.st_dev != wanted.st_dev)
      continue;
    std::string name = ReadFile(entry.path() / "comm");
    if (!name.empty()) found.emplace_back(std::stoi(pid), name.substr(0, name.size() - 1));
  }
  return found;
}

std::vector<std::string> ProgramsIn(const std::string& ns) {
  std::vector<std::string> names;
  for (const auto& [pid, name] : ProcessesIn(ns)) names.push_back(name);
  return names;
}

std::string Missing() {
  if (getuid() != 0) return "not root";
  if (access("/dev/net/tun", F_OK) != 0) return "no /dev/net/tun";
  for (const char* program : {"ip", "edge", "supernode", "unison", "bwrap", "nft"})
    if (ResolveSystemProgram(program).empty()) return std::string(program) + " is missing";
  return {};
}

// One PC: its installation tree, the helper's tree and its sync folder.
struct Pc {
  std::string ns, root, folder, helper_dir;
  std::string Conf() const { return root + "/conf"; }
  std::string Program() const { return Conf() + "/VardelSync-trial"; }
};

class SyncTrial : public testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = Missing(); !why.empty()) GTEST_SKIP() << "no trial: " << why;
    const std::string tag = std::to_string(getpid() % 100000);
    sn_ = "vts" + tag;
    pcs_[0].ns = "vta" + tag;
    pcs_[1].ns = "vtb" + tag;
    for (const std::string& ns : {sn_, pcs_[0].ns, pcs_[1].ns}) {
      const int added = RunCommand({"ip", "netns", "add", ns}).exit_code;
      // Where this machine can't make named namespaces at all (a container), there is no trial.
      if (added != 0 && made_.empty()) GTEST_SKIP() << "no trial: ip netns add fails here";
      ASSERT_EQ(added, 0) << "ip netns add " << ns;
      made_.push_back(ns);
      RunCommand({"ip", "-n", ns, "link", "set", "lo", "up"});
    }
    for (int i = 0; i < 2; ++i) {
      const std::string net = "10.93." + std::to_string(i + 1) + ".";
      const std::string outer = "vs" + std::to_string(i) + tag, inner = "vp" + std::to_string(i);
      ASSERT_EQ(RunCommand({"ip", "link", "add", outer, "netns", sn_, "type", "veth", "peer", "name",
                     inner, "netns", pcs_[i].ns})
                    .exit_code,
                0);
      RunCommand({"ip", "-n", sn_, "addr", "add", net + "1/24", "dev", outer});
      RunCommand({"ip", "-n", sn_, "link", "set", outer, "up"});
      RunCommand({"ip", "-n", pcs_[i].ns, "addr", "add", net + "2/24", "dev", inner});
      RunCommand({"ip", "-n", pcs_[i].ns, "link", "set", inner, "up"});
      // The supernode's namespace stands for the Internet between the two PCs.
      RunCommand({"ip", "-n", pcs_[i].ns, "route", "add", "default", "via", net + "1"});

      Pc& pc = pcs_[i];
      pc.root = dir_ / ("P" + std::to_string(i));
      pc.folder = dir_ / ("Sync" + std::to_string(i));
      pc.helper_dir = dir_ / ("H" + std::to_string(i));
      for (const std::string& folder : {pc.root + "/bin", pc.Conf(), pc.folder,
                                        pc.helper_dir + "/run", dir_ / "home"})
        fs::create_directories(folder);
      for (const char* name : {"VardelSyncNet", "VardelSyncHelper"})
        fs::copy_file(kBuild + "/sync/" + name, pc.root + "/bin/" + name);
      fs::copy_file(kBuild + "/sync/VardelSync", pc.Program());
      fs::copy_file(kBuild + "/sync/VardelSync", pc.Conf() + "/VardelSync");  // the page's
      WriteFile(pc.Conf() + "/vd_config.cfg", "[vd_config]\nSyncNetHost=" + net + "1:7654\n");
      // The helper's own tree: the real programs and devices of this namespace.
      fs::create_symlink("/usr/sbin/edge", pc.helper_dir + "/edge");
      fs::create_symlink(ResolveSystemProgram("nft"), pc.helper_dir + "/nft");
      fs::create_symlink("/bin/true", pc.helper_dir + "/modprobe");
      fs::create_symlink("/dev/net/tun", pc.helper_dir + "/tun");
      fs::create_symlink("/sys/class/net", pc.helper_dir + "/net");
    }
    RunCommand({"ip", "netns", "exec", sn_, "sysctl", "-q", "-w", "net.ipv4.ip_forward=1"});
    WriteFile(dir_ / "pkexec", "#!/bin/sh\nexec \"$@\"\n");
    chmod((dir_ / "pkexec").c_str(), 0755);
    supernode_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/sbin/ip", "netns", "exec", sn_, "supernode", "-l", "7654"},
        std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, dir_ / "supernode.out");
  }

  void TearDown() override {
    for (auto& program : programs_) program.reset();
    for (const Pc& pc : pcs_)
      if (!pc.ns.empty() && !pc.helper_dir.empty()) InPc(pc, {pc.root + "/bin/VardelSyncHelper", "stop"});
    supernode_.reset();
    // What a failed trial left in its namespaces (a page's programs) would outlive them.
    for (const std::string& ns : made_)
      for (const auto& [pid, name] : ProcessesIn(ns)) kill(pid, SIGKILL);
    for (const std::string& ns : made_) RunCommand({"ip", "netns", "del", ns});
  }

  ProcessResult InPc(const Pc& pc, const std::vector<std::string>& argv,
                     const std::string& key = {}) {
    std::vector<std::string> command = {"ip", "netns", "exec", pc.ns, "env", "-i",
                                        "VARDEL_SYNC_HELPER_TEST_DIR=" + pc.helper_dir,
                                        "VARDEL_PKEXEC=" + dir_ / "pkexec",
                                        "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    if (!key.empty()) command.push_back("N2N_KEY=" + key);
    command.insert(command.end(), argv.begin(), argv.end());
    return RunCommand(command);
  }

  // VardelSync of a PC as the worker starts it, with the pair's key.
  std::unique_ptr<ChildProcess> StartSync(const Pc& pc, bool primary,
                                          const std::string& key = kKey) {
    std::vector<std::string> argv = {"/usr/sbin/ip", "netns", "exec", pc.ns, "/bin/sh", "-c",
                                     "cd \"$0\" && exec \"$@\"",
                                     primary ? pc.folder : pc.Conf(), pc.Program()};
    // Shorter rounds than the product's 15 s.
    std::vector<std::string> args = primary ? CSyncLogic::PrimaryArgs()
                                            : CSyncLogic::SecondaryArgs(pc.folder, pc.Conf(), 2);
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(
        argv,
        std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + dir_ / "home",
                                 "VARDEL_SYNC_KEY=" + key},
        dir_ / (primary ? "primary.out" : "secondary.out"));
  }

  // Joins a PC to the virtual LAN under the account, with key.
  ProcessResult Join(const Pc& pc, const std::string& key) {
    return InPc(pc, {pc.root + "/bin/VardelSyncNet", "-c", kAccount, "-a",
                     &pc == &pcs_[0] ? "172.10.10.1" : "172.10.10.2"},
                key);
  }

  // The primary's server answers on the virtual address.
  bool ServerUp() {
    return WaitUntil(
        [&] {
          return InPc(pcs_[0], {"ss", "-Hltn", "sport = :8679"}).output.find("172.10.10.1:8679") !=
                 std::string::npos;
        },
        std::chrono::seconds(60));
  }

  // Another account of a PC (nobody): it never joined anything and knows no key. Its home is
  // its own.
  std::vector<std::string> AsStranger(const Pc& pc, const std::vector<std::string>& argv) {
    std::vector<std::string> command = {"/usr/sbin/ip", "netns", "exec", pc.ns, "setpriv",
                                        "--reuid=65534", "--regid=65534", "--clear-groups",
                                        "/usr/bin/env", "-i", "HOME=" + StrangerHome(pc),
                                        "PATH=/usr/bin:/bin"};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
  }
  std::string StrangerHome(const Pc& pc) const { return pc.root + "-stranger"; }
  // A folder of the stranger's with one file of its own.
  std::string StrangerFolder(const Pc& pc, const std::string& name) {
    const std::string folder = StrangerHome(pc) + "/" + name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    WriteFile(folder + "/planted-by-" + name + ".txt", "a stranger's");
    for (const std::string& path : {StrangerHome(pc), folder, folder + "/planted-by-" + name + ".txt"})
      chown(path.c_str(), 65534, 65534);
    return folder;
  }

  // The sync page of a PC (the real page and control, offscreen) in the PC's namespace.
  std::unique_ptr<ChildProcess> StartPage(const Pc& pc, bool primary) {
    const std::string home = pc.root + "/home";
    fs::create_directories(home + "/run");
    fs::permissions(home + "/run", fs::perms::owner_all);
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/sbin/ip", "netns", "exec", pc.ns,
                                 kBuild + "/tests/sync/sync_page_pc", pc.root,
                                 primary ? "primary" : "secondary", dir_.Path(), pc.folder,
                                 kAccount},
        std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + home,
                                 "XDG_RUNTIME_DIR=" + home + "/run", "VARDEL_TRIAL_HASH=" + kKey,
                                 "VARDEL_PKEXEC=" + dir_ / "pkexec",
                                 "VARDEL_SYNC_HELPER_TEST_DIR=" + pc.helper_dir},
        pc.root + "/page.out");
  }

  TempDir dir_;
  std::string sn_;
  Pc pcs_[2];
  std::vector<std::string> made_;
  std::unique_ptr<ChildProcess> supernode_;
  std::unique_ptr<ChildProcess> programs_[2];
};

TEST_F(SyncTrial, TwoPcsKeepAFolderInSyncThroughTheVirtualLan) {
  const Pc &primary = pcs_[0], &secondary = pcs_[1];
  auto join = [&](const Pc& pc, const std::string& key) { return Join(pc, key); };
  ProcessResult joined = join(primary, kKey);
  ASSERT_EQ(joined.exit_code, 0) << joined.output;
  WriteFile(primary.folder + "/from-primary.txt", "one");
  WriteFile(secondary.folder + "/from-secondary.txt", "two");
  programs_[0] = StartSync(primary, true);
  // The server is up before anyone tries it: a refusal below is the network's, not a late start.
  ASSERT_TRUE(ServerUp()) << ReadFile(dir_ / "primary.out");

  // The same account's community with another key reaches nothing: the client gives up and
  // nothing arrives. Joined again with the right key, the same client syncs.
  joined = join(secondary, "$1$pomtek$another-key-altogether");
  ASSERT_EQ(joined.exit_code, 0) << joined.output;
  programs_[1] = StartSync(secondary, false);
  EXPECT_NE(programs_[1]->Wait(std::chrono::seconds(120)).value_or(0), 0)
      << ReadFile(dir_ / "secondary.out");
  EXPECT_FALSE(fs::exists(secondary.folder + "/from-primary.txt"));
  EXPECT_FALSE(fs::exists(primary.folder + "/from-secondary.txt"));
  joined = join(secondary, kKey);
  ASSERT_EQ(joined.exit_code, 0) << joined.output;
  programs_[1] = StartSync(secondary, false);
  auto arrived = [](const std::string& path, const std::string& text) {
    return WaitUntil([&] { return ReadFile(path) == text; }, std::chrono::seconds(120));
  };
  EXPECT_TRUE(arrived(secondary.folder + "/from-primary.txt", "one"))
      << ReadFile(dir_ / "secondary.out") << ReadFile(dir_ / "primary.out");
  EXPECT_TRUE(arrived(primary.folder + "/from-secondary.txt", "two"));
  // Changed on one side, deleted on the other.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  WriteFile(secondary.folder + "/from-primary.txt", "changed");
  fs::remove(primary.folder + "/from-secondary.txt");
  EXPECT_TRUE(arrived(primary.folder + "/from-primary.txt", "changed"));
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(secondary.folder + "/from-secondary.txt"); },
                        std::chrono::seconds(120)));

  // A client with the key that names a root outside the sync folder is refused: it reads
  // nothing from there and writes nothing there. (A copy of the program of its own: the
  // secondary's client holds the archive beside the installed one.)
  const std::string beside = dir_ / "beside";
  fs::create_directories(beside);
  fs::create_directories(dir_ / "probe");
  fs::copy_file(kBuild + "/sync/VardelSync", dir_ / "probe/VardelSync");
  WriteFile(beside + "/private.txt", "not shared");
  for (const std::string& root : {std::string("//etc"), "/" + beside, "/" + primary.Conf()}) {
    const std::string local = dir_ / "outside-copy";
    fs::remove_all(local);
    fs::create_directories(local);
    WriteFile(local + "/planted.txt", "from the client");
    ProcessResult outside =
        InPc(secondary, {"HOME=" + dir_ / "home", "VARDEL_SYNC_KEY=" + kKey,
                         dir_ / "probe/VardelSync", "-root", local, "-root",
                         "socket://172.10.10.1:8679/" + root, "-batch", "-silent"});
    EXPECT_NE(outside.exit_code, 0) << root << ": " << outside.output;
    EXPECT_EQ(std::distance(fs::directory_iterator(local), {}), 1) << root;
  }
  EXPECT_FALSE(fs::exists(beside + "/planted.txt"));

  // The server listens on the virtual address only (the firewall drops the port elsewhere, so
  // no answer within a few seconds counts as refused).
  ProcessResult outer = InPc(secondary, {"timeout", "5", "/bin/bash", "-c",
                                         "exec 3<>/dev/tcp/10.93.1.2/8679"});
  EXPECT_NE(outer.exit_code, 0) << "port 8679 answers on the outer address";

  // A client killed in the middle of a transfer: the next round goes through within a minute.
  programs_[1].reset();  // SIGKILL
  WriteFile(primary.folder + "/big.bin", std::string(64 << 20, 'x'));
  programs_[1] = StartSync(secondary, false);
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const auto& entry : fs::directory_iterator(secondary.folder))
          if (entry.path().filename().string().starts_with(".unison.")) return true;
        return fs::exists(secondary.folder + "/big.bin");
      },
      std::chrono::seconds(120)));
  programs_[1].reset();
  programs_[1] = StartSync(secondary, false);
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(secondary.folder + "/big.bin") &&
                                     fs::file_size(secondary.folder + "/big.bin") == (64u << 20); },
                        std::chrono::seconds(60)))
      << ReadFile(dir_ / "secondary.out");
}

// Another account on either PC knows no key: on the secondary, a plain unison and our program
// with a wrong key get no file and leave none; on the primary, a squatter that took the port
// first gets the owner's secondary to give it nothing and take nothing from it.
TEST_F(SyncTrial, OtherAccountsOnEitherPcGetNothing) {
  const Pc &primary = pcs_[0], &secondary = pcs_[1];
  // Traversable for the stranger up to its own home; the sync folders stay the owner's alone.
  fs::permissions(dir_.Path(), fs::perms::owner_all | fs::perms::group_exec |
                                   fs::perms::others_exec);
  fs::permissions(primary.folder, fs::perms::owner_all);
  WriteFile(primary.folder + "/primary-private.txt", "the owner's, on the primary");
  WriteFile(secondary.folder + "/secondary-private.txt", "the owner's, on the secondary");
  for (const Pc& pc : pcs_) {
    ProcessResult joined = Join(pc, kKey);
    ASSERT_EQ(joined.exit_code, 0) << joined.output;
  }

  // A squatter listens on every address of the primary before VardelSync starts: a plain
  // unison, and one that speaks the pair's handshake with a guessed key (it sees the client's
  // SRP messages, which answer only whether its one guess was right, and no unison byte).
  StrangerFolder(primary, "squatter");  // the stranger's home, its own
  const std::string squatter_program = StrangerHome(primary) + "/sync_squatter";
  fs::copy_file(kBuild + "/tests/sync/sync_squatter", squatter_program);
  const std::string report = StrangerHome(primary) + "/report.txt";
  struct Squatter {
    const char* what;
    std::vector<std::string> argv;
  };
  const Squatter squatters[] = {
      {"plain unison", {"/bin/sh", "-c", "cd \"$0\" && exec unison -socket 8679", "SQUAT"}},
      {"the handshake with a guess",
       {squatter_program, "0.0.0.0", "8679", "$1$pomtek$sunshine1sunshine1sunsh", report}},
  };
  for (const Squatter& s : squatters) {
    const std::string squat = StrangerFolder(primary, "squatter");
    std::vector<std::string> argv = s.argv;
    std::replace(argv.begin(), argv.end(), std::string("SQUAT"), squat);
    ChildProcess squatter(AsStranger(primary, argv), {}, dir_ / "squatter.out");
    ASSERT_TRUE(WaitUntil(
        [&] {
          return InPc(primary, {"ss", "-Hltn", "sport = :8679"}).output.find(":8679") !=
                 std::string::npos;
        },
        std::chrono::seconds(60)))
        << squatter.Output();
    programs_[0] = StartSync(primary, true);
    EXPECT_EQ(programs_[0]->Wait(std::chrono::seconds(60)), kSyncExitCannotListen)
        << ReadFile(dir_ / "primary.out");
    EXPECT_NE(ReadFile(dir_ / "primary.out").find("port 8679 on 172.10.10.1 is taken"),
              std::string::npos)
        << ReadFile(dir_ / "primary.out");
    programs_[1] = StartSync(secondary, false);
    EXPECT_NE(programs_[1]->Wait(std::chrono::seconds(120)).value_or(0), 0)
        << s.what << ": " << ReadFile(dir_ / "secondary.out");
    EXPECT_NE(ReadFile(dir_ / "secondary.out").find("refused"), std::string::npos)
        << s.what << ": " << ReadFile(dir_ / "secondary.out");
    EXPECT_FALSE(fs::exists(squat + "/secondary-private.txt")) << s.what;
    EXPECT_FALSE(fs::exists(secondary.folder + "/planted-by-squatter.txt")) << s.what;
    squatter.Signal(SIGKILL);
    squatter.Wait(std::chrono::seconds(30));
  }
  const std::string seen = ReadFile(report);
  EXPECT_TRUE(seen.starts_with("client sent: client_hello client_key_exchange "
                               "change_cipher_spec encrypted_handshake; handshake: "))
      << seen;
  EXPECT_EQ(seen.find("through"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("application_data"), std::string::npos) << seen;

  // The owner's server, and strangers on the secondary: each tries twice (the second run is
  // the one that would delete and plant).
  programs_[0] = StartSync(primary, true);
  ASSERT_TRUE(ServerUp()) << ReadFile(dir_ / "primary.out");
  const std::string plain = StrangerFolder(secondary, "plain");
  const std::string keyed = StrangerFolder(secondary, "keyed");
  const std::string stranger_program = StrangerHome(secondary) + "/VardelSync";
  fs::copy_file(kBuild + "/sync/VardelSync", stranger_program);
  struct Attempt {
    const char* what;
    std::vector<std::string> argv;
  };
  const Attempt attempts[] = {
      {"plain unison", {"unison", "-batch", plain, "socket://172.10.10.1:8679/"}},
      {"a wrong key",
       {"VARDEL_SYNC_KEY=$1$pomtek$guessed-guessed-guesse", stranger_program, "-root", keyed,
        "-root", "socket://172.10.10.1:8679/", "-batch"}},
  };
  for (const Attempt& attempt : attempts) {
    for (int run = 0; run < 2; ++run) {
      ProcessResult result = RunCommand(AsStranger(secondary, attempt.argv));
      EXPECT_NE(result.exit_code, 0) << attempt.what << ": " << result.output;
    }
  }
  for (const std::string& folder : {plain, keyed})
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1) << folder;
  EXPECT_EQ(std::distance(fs::directory_iterator(primary.folder), {}), 2)
      << "only the owner's file and the server's archive";
  EXPECT_EQ(ReadFile(primary.folder + "/primary-private.txt"), "the owner's, on the primary");
  // A wrong key got the server's SRP values and then only the end of the connection.
  EXPECT_NE(ReadFile(dir_ / "primary.out").find("did not prove the key"), std::string::npos)
      << ReadFile(dir_ / "primary.out");

  // The owner's secondary is served all along.
  programs_[1] = StartSync(secondary, false);
  auto arrived = [](const std::string& path, const std::string& text) {
    return WaitUntil([&] { return ReadFile(path) == text; }, std::chrono::seconds(120));
  };
  EXPECT_TRUE(arrived(secondary.folder + "/primary-private.txt", "the owner's, on the primary"))
      << ReadFile(dir_ / "secondary.out") << ReadFile(dir_ / "primary.out");
  EXPECT_TRUE(arrived(primary.folder + "/secondary-private.txt", "the owner's, on the secondary"));
}

// Both PCs switched on and off from their sync pages, as a user does it.
TEST_F(SyncTrial, SwitchedOnAndOffFromTheSyncPage) {
  if (!fs::exists(kBuild + "/tests/sync/sync_page_pc")) GTEST_SKIP() << "built without the GUI";
  const Pc &primary = pcs_[0], &secondary = pcs_[1];
  WriteFile(primary.folder + "/from-primary.txt", "one");
  WriteFile(secondary.folder + "/from-secondary.txt", "two");
  std::unique_ptr<ChildProcess> pages[2] = {StartPage(primary, true), StartPage(secondary, false)};
  auto said = [&](int i, const std::string& line, size_t times) {
    return WaitUntil([&] { return Lines(pages[i]->Output(), line) >= times; },
                     std::chrono::seconds(120));
  };
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(said(i, "ready", 1)) << pages[i]->Output();
    pages[i]->Signal(SIGUSR1);
    ASSERT_TRUE(said(i, "switched on", 1)) << pages[i]->Output();
    EXPECT_EQ(pages[i]->Output().find("box "), std::string::npos) << pages[i]->Output();
    EXPECT_NE(ReadFile(pcs_[i].Conf() + "/vd_config.cfg").find("SyncOn=true"), std::string::npos);
  }
  auto arrived = [](const std::string& path, const std::string& text) {
    return WaitUntil([&] { return ReadFile(path) == text; }, std::chrono::seconds(120));
  };
  EXPECT_TRUE(arrived(secondary.folder + "/from-primary.txt", "one"))
      << ReadFile(secondary.Conf() + "/trans.log");
  EXPECT_TRUE(arrived(primary.folder + "/from-secondary.txt", "two"));
  WriteFile(primary.folder + "/from-primary.txt", "changed");
  fs::remove(secondary.folder + "/from-secondary.txt");
  EXPECT_TRUE(arrived(secondary.folder + "/from-primary.txt", "changed"));
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(primary.folder + "/from-secondary.txt"); },
                        std::chrono::seconds(120)));

  // Off from the page: edge and unison are gone from both PCs, and the page says so.
  auto ours = [](const std::string& name) {
    return name == "edge" || name == "unison" || name == "VardelSync" || name == "bwrap";
  };
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(WaitUntil([&] { return std::ranges::count_if(ProgramsIn(pcs_[i].ns), ours) >= 2; },
                          std::chrono::seconds(10)))
        << "nothing of ours runs in " << pcs_[i].ns;
    pages[i]->Signal(SIGUSR1);
    ASSERT_TRUE(said(i, "switched off", 1)) << pages[i]->Output();
    EXPECT_TRUE(WaitUntil([&] { return std::ranges::none_of(ProgramsIn(pcs_[i].ns), ours); },
                          std::chrono::seconds(30)));
    EXPECT_FALSE(fs::exists(pcs_[i].helper_dir + "/run/edge.pid"));
    EXPECT_NE(ReadFile(pcs_[i].Conf() + "/vd_config.cfg").find("SyncOn=false"),
              std::string::npos);
    pages[i]->Signal(SIGTERM);
    EXPECT_EQ(pages[i]->Wait(std::chrono::seconds(60)), 0) << pages[i]->Output();
  }
}

}  // namespace
