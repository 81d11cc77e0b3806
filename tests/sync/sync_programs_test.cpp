// The sync programs against stand-ins of edge, nft, modprobe and pkexec (small scripts that
// write down how they were called), VardelSync's server against the real unison, and what the
// installation lays out for them.
#include <QFile>
#include <QXmlStreamReader>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "common/process_run.h"
#include "common/file_util.h"
#include "common/unique_fd.h"
#include "sync/pid_file.h"
#include "sync/sync_channel.h"
#include "sync/sync_launch.h"
#include "sync/sync_rules.h"
#include "tests/sync/free_loopback_port.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
const std::string kBuild = VARDEL_BUILD_DIR;

void WriteScript(const std::string& path, const std::string& text) {
  WriteFile(path, text);
  chmod(path.c_str(), 0755);
}

TEST(SyncRulesTest, ChecksWhatComesFromOutside) {
  struct Check {
    bool (*test)(std::string_view);
    const char* text;
    bool ok;
  };
  const Check checks[] = {
      {IsSupernode, "sn.example.org:7654", true},  {IsSupernode, "10.0.0.1:1", true},
      {IsSupernode, "host:0", false},              {IsSupernode, "host:65536", false},
      {IsSupernode, "host", false},                {IsSupernode, ":7654", false},
      {IsSupernode, "-v:7654", false},             {IsSupernode, "a b:7654", false},
      {IsSupernode, "host:+12", false},            {IsSupernode, "h;rm:1", false},
      {IsCommunity, "0123456789abcde", true},      {IsCommunity, "0123456789ABCDE", false},
      {IsCommunity, "0123456789abcd", false},      {IsCommunity, "0123456789abcdef", false},
      {IsNetKey, "$1$pomtek$abcdefghijklmnopqrstuv", true},
      {IsNetKey, "", false},                       {IsNetKey, "with blank", false},
      {IsNetKey, "line\nbreak", false},
  };
  for (const Check& c : checks) EXPECT_EQ(c.test(c.text), c.ok) << c.text;
  EXPECT_EQ(IsNetKey(std::string(129, 'k')), false);
}

TEST(SyncRulesTest, TheSecondarysUnisonGoesToItsServerThroughTheRelay) {
  using Args = std::vector<std::string>;
  struct Case {
    Args given;
    std::optional<Args> run;
    std::string target;
  };
  const std::string relay = "/proc/42/exe";
  const Case cases[] = {
      {{"-root", "/home/a/Sync", "-root", "socket://172.10.10.1:8679/", "-batch"},
       Args{"-root", "/home/a/Sync", "-root", "ssh://172.10.10.1/", "-batch", "-sshcmd", relay},
       "172.10.10.1:8679"},
      // A root below the server's folder keeps its path.
      {{"/l", "socket://127.0.0.1:1234//etc"},
       Args{"/l", "ssh://127.0.0.1//etc", "-sshcmd", relay}, "127.0.0.1:1234"},
      {{"/a", "/b"}, Args{"/a", "/b"}, ""},
      {{"/l", "socket://172.10.10.1/"}, std::nullopt, ""},
      {{"/l", "socket://172.10.10.1:0/"}, std::nullopt, ""},
      {{"/l", "socket://host.example:8679/"}, std::nullopt, ""},
      {{"/l", "socket://172.10.10.1:8679"}, std::nullopt, ""},
      {{"socket://172.10.10.1:8679/", "socket://172.10.10.3:8679/"}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    std::optional<SyncClientPlan> plan = PlanSyncClient(c.given, relay);
    ASSERT_EQ(plan.has_value(), c.run.has_value()) << testing::PrintToString(c.given);
    if (!plan) continue;
    EXPECT_EQ(plan->args, *c.run);
    EXPECT_EQ(plan->target, c.target);
  }
}

TEST(SyncRulesTest, TheCommunityIsADigestOfTheWholeAccount) {
  // n2n cuts a community to 16 bytes: two accounts alike in their first 16 must still differ.
  std::string uk = CommunityOf("alice@example.co.uk"), co = CommunityOf("alice@example.co");
  EXPECT_TRUE(IsCommunity(uk)) << uk;
  EXPECT_LT(uk.size(), 16u) << "n2n needs room for the name's closing zero";
  EXPECT_NE(uk, co);
  EXPECT_EQ(CommunityOf("Alice@Example.co.uk"), uk);
  EXPECT_EQ(uk.find("alice"), std::string::npos);
}

// A tree for the helper run directly by this user (its rights already): the stand-ins write
// their arguments and environment into calls.txt.
class HelperTree {
 public:
  HelperTree() {
    fs::create_directories(dir_ / "net");
    const std::string record = "echo \"$(basename \"$0\") $*\" >> '" + dir_ / "calls.txt" + "'\n";
    fs::copy_file(kBuild + "/tests/sync/sync_edge_stand_in", dir_ / "edge");
    WriteScript(dir_ / "nft", "#!/bin/sh\n" + record);
    WriteScript(dir_ / "modprobe", "#!/bin/sh\n" + record + "touch '" + dir_ / "tun" + "'\n");
    WriteScript(dir_ / "pkexec", "#!/bin/sh\nexec \"$@\"\n");
  }
  const TempDir& Dir() const { return dir_; }
  std::string Calls() const { return ReadFile(dir_ / "calls.txt"); }
  // Another stand-in of edge: body runs after it wrote down its call.
  void SetEdge(const std::string& body) {
    WriteScript(dir_ / "edge",
                "#!/bin/sh\necho \"edge $*\" >> '" + dir_ / "calls.txt" + "'\n" + body);
  }

  // Runs a program of the build with the tree's stand-ins; the exit code and standard error.
  std::pair<int, std::string> Run(const std::vector<std::string>& argv, const std::string& input,
                                  const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env = {"VARDEL_SYNC_HELPER_TEST_DIR=" + dir_.Path(),
                                    "VARDEL_PKEXEC=" + dir_ / "pkexec", "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    WriteFile(dir_ / "input.txt", input);
    std::vector<std::string> command = {"/usr/bin/env", "-i"};
    command.insert(command.end(), env.begin(), env.end());
    // Standard input from the file, through the shell's redirection of a fixed word.
    std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$@\" < \"$0\"", dir_ / "input.txt"};
    shell.insert(shell.end(), command.begin(), command.end());
    shell.insert(shell.end(), argv.begin(), argv.end());
    RunOptions options;
    options.errors_apart = true;
    options.timeout = std::chrono::seconds(60);
    std::optional<ProcessResult> result = RunAndCapture(shell, options);
    if (!result) return {-1, "not run"};
    return {result->exit_code, result->errors};
  }

 private:
  TempDir dir_;
};

const std::string kHelper = kBuild + "/sync/VardelSyncHelper";
const std::string kKey = "$1$pomtek$abcdefghijklmnopqrstuv";

TEST(SyncHelperTest, RefusesBadArgumentsBeforeAnythingRuns) {
  HelperTree tree;
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"start"},
      {"start", "primary", "0123456789abcde"},
      {"start", "boss", "0123456789abcde", "sn:7654"},
      {"start", "primary", "alice@example.co", "sn:7654"},
      {"start", "primary", "0123456789abcdef", "sn:7654"},  // no room for n2n's closing zero
      {"start", "primary", "0123456789abcde", "-k:7654"},
      {"start", "primary", "0123456789abcde", "sn:7654", "extra"},
      {"stop", "now"},
      {"kill", "edge"},
  };
  for (const auto& args : refused) {
    std::vector<std::string> argv = {kHelper};
    argv.insert(argv.end(), args.begin(), args.end());
    auto [rc, err] = tree.Run(argv, kKey);
    EXPECT_EQ(rc, 2) << testing::PrintToString(args) << err;
  }
  // A key that is not one (empty, blanks) is refused too.
  for (const std::string& key : {std::string(), std::string("a key")}) {
    auto [rc, err] = tree.Run({kHelper, "start", "primary", "0123456789abcde", "sn:7654"}, key);
    EXPECT_EQ(rc, 2) << err;
  }
  EXPECT_EQ(tree.Calls(), "");
  EXPECT_FALSE(fs::exists(tree.Dir() / "run/edge.pid"));
}

TEST(SyncHelperTest, StartsEdgeWithTheKeyInItsEnvironmentAndStopsItByItsPidFile) {
  HelperTree tree;
  auto [rc, err] = tree.Run({kHelper, "start", "secondary", "0123456789abcde", "sn:7654"},
                            kKey + "\n");
  ASSERT_EQ(rc, 0) << err;
  std::string calls = tree.Calls();
  EXPECT_NE(calls.find("modprobe tun\n"), std::string::npos) << calls;
  std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
  EXPECT_NE(calls.find("edge -d vdsync0 -a 172.10.10.2 -s 255.255.255.0 -c 0123456789abcde "
                       "-l sn:7654 -p 8681 -m 02:56:44:53:59:02 -u " + uid + " -g " + gid + "\n"),
            std::string::npos)
      << calls;
  EXPECT_NE(calls.find("nft add rule inet vardel_sync input tcp dport 8679 iifname != vdsync0 "
                       "drop\n"),
            std::string::npos)
      << calls;
  EXPECT_EQ(calls.find(kKey), std::string::npos);
  EXPECT_EQ(err.find(kKey), std::string::npos);
  EXPECT_NE(ReadFile(tree.Dir() / "edge-env.txt").find("N2N_KEY=" + kKey + "\n"),
            std::string::npos);
  pid_t pid = std::stoi(ReadFile(tree.Dir() / "run/edge.pid"));
  EXPECT_EQ(kill(pid, 0), 0);

  auto [stop_rc, stop_err] = tree.Run({kHelper, "stop"}, "");
  ASSERT_EQ(stop_rc, 0) << stop_err;
  EXPECT_TRUE(WaitFor([&] { return kill(pid, 0) != 0; }, std::chrono::seconds(30)));
  EXPECT_FALSE(fs::exists(tree.Dir() / "run/edge.pid"));
  EXPECT_NE(tree.Calls().find("nft delete table inet vardel_sync\n"), std::string::npos);
}

// A program the test runs, reaped as soon as it ends (so that an end is seen by others at once),
// and how it ended.
class Victim {
 public:
  explicit Victim(const std::string& program) {
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("600"),
                               nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    status_ = std::async(std::launch::async, [pid = pid_] {
      int status = -1;
      while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return status;
    });
  }
  ~Victim() { EndedBy(); }
  pid_t Pid() const { return pid_; }
  bool Running() { return status_.wait_for(std::chrono::seconds(0)) != std::future_status::ready; }
  // The signal that ended it; one still running is killed here (SIGKILL).
  int EndedBy() {
    if (!status_.valid()) return ended_by_;
    if (Running()) kill(pid_, SIGKILL);
    const int status = status_.get();
    ended_by_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return ended_by_;
  }

 private:
  pid_t pid_ = -1;
  std::future<int> status_;
  int ended_by_ = 0;
};

// The helper's stop ends the edge that its pid file names only while that is still the edge it
// started, run by the caller: a number taken over by another account's process, by another
// program named "edge" or by a later process is left alone.
TEST(SyncHelperTest, StopEndsOnlyTheEdgeItStartedForTheCaller) {
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_NE(nobody->pw_uid, getuid());
  struct Case {
    const char* what;
    std::string program;  // under the tree
    std::string caller;   // VARDEL_SYNC_HELPER_TEST_UID, empty: this user
    int start_offset;     // added to the start time written down
    bool with_start;
    bool ended;
  };
  const Case cases[] = {
      {"our edge", "edge", "", 0, true, true},
      {"our edge, a pid file of an older build", "edge", "", 0, false, true},
      {"another account's process", "edge", std::to_string(nobody->pw_uid), 0, true, false},
      {"another program named edge", "other/edge", "", 0, true, false},
      {"a later process of that number", "edge", "", -1, true, false},
  };
  for (const Case& c : cases) {
    HelperTree tree;
    // A copy of sleep under the name: ended by SIGTERM as it comes, by nothing else.
    fs::create_directories(tree.Dir() / "other");
    fs::remove(tree.Dir() / "edge");
    fs::copy_file("/bin/sleep", tree.Dir() / "edge");
    fs::copy_file("/bin/sleep", tree.Dir() / "other/edge");
    Victim victim(tree.Dir() / c.program);
    ASSERT_GT(victim.Pid(), 0) << c.what;
    std::optional<unsigned long long> start = ProcessStartTime(victim.Pid());
    ASSERT_TRUE(start) << c.what;
    fs::create_directories(tree.Dir() / "run");
    WriteFile(tree.Dir() / "run/edge.pid",
              std::to_string(victim.Pid()) +
                  (c.with_start ? " " + std::to_string(*start + c.start_offset) : "") + "\n");
    std::vector<std::string> env;
    if (!c.caller.empty()) env.push_back("VARDEL_SYNC_HELPER_TEST_UID=" + c.caller);
    auto [rc, err] = tree.Run({kHelper, "stop"}, "", env);
    EXPECT_EQ(rc, 0) << c.what << ": " << err;
    EXPECT_FALSE(fs::exists(tree.Dir() / "run/edge.pid")) << c.what;
    if (c.ended) {
      EXPECT_EQ(victim.EndedBy(), SIGTERM) << c.what;
    } else {
      EXPECT_TRUE(victim.Running()) << c.what;
      EXPECT_EQ(victim.EndedBy(), SIGKILL) << c.what << ": the helper signalled it";
    }
  }
}

// Nothing that stands where a pid file should be makes the stop wait or end anything.
TEST(SyncHelperTest, StopReadsAPidFileOnlyWhenItIsARegularFile) {
  HelperTree tree;
  fs::create_directories(tree.Dir() / "run");
  ASSERT_EQ(mkfifo((tree.Dir() / "run/edge.pid").c_str(), 0600), 0);
  RunOptions options;
  options.timeout = std::chrono::seconds(20);
  std::optional<ProcessResult> result = RunAndCapture(
      {"/usr/bin/env", "-i", "VARDEL_SYNC_HELPER_TEST_DIR=" + tree.Dir().Path(), kHelper, "stop"},
      options);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, 0) << result->output;
}

TEST(PidFileTest, ReadsOnlyARegularFileOfOnePidAndItsStartTime) {
  TempDir dir;
  WriteFile(dir / "target", "1234 99\n");
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string file;
    std::string text;  // written when the file is not there yet
    std::optional<std::pair<pid_t, std::optional<unsigned long long>>> entry;
  };
  using Entry = std::pair<pid_t, std::optional<unsigned long long>>;
  const Case cases[] = {
      {"pid and start", "a", "1234 99\n", Entry{1234, 99}},
      {"pid alone", "b", "1234\n", Entry{1234, std::nullopt}},
      {"no pid", "c", "\n", std::nullopt},
      {"init", "d", "1 5\n", std::nullopt},
      {"a word", "e", "edge\n", std::nullopt},
      {"too long", "f", "1234 99" + std::string(100, ' ') + "\n", std::nullopt},
      {"missing", "g", "", std::nullopt},
      {"a symbolic link", "link", "", std::nullopt},
      {"a FIFO", "fifo", "", std::nullopt},
      {"a folder", ".", "", std::nullopt},
  };
  for (const Case& c : cases) {
    if (!c.text.empty()) WriteFile(dir / c.file, c.text);
    std::optional<PidFileEntry> entry = ReadPidFile(dir / c.file);
    ASSERT_EQ(entry.has_value(), c.entry.has_value()) << c.what;
    if (!entry) continue;
    EXPECT_EQ(entry->pid, c.entry->first) << c.what;
    EXPECT_EQ(entry->start, c.entry->second) << c.what;
  }
}

TEST(PidFileTest, WritesOverWhateverStandsInTheWayWithoutWaitingForIt) {
  TempDir dir;
  const std::string path = dir / "x.pid";
  ASSERT_EQ(mkfifo((path + ".new").c_str(), 0600), 0);
  ASSERT_TRUE(WritePidFile(path, getpid()));
  std::optional<PidFileEntry> entry = ReadPidFile(path);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->pid, getpid());
  EXPECT_EQ(entry->start, ProcessStartTime(getpid()));
  EXPECT_FALSE(fs::exists(path + ".new"));
}

// VardelSync holds the pair's key: it is not dumpable, so it leaves no core file and the user's
// other processes cannot read its memory, nor the environment it was started with (which held
// the key).
TEST(VardelSyncTest, ItsMemoryIsClosedToTheUsersOtherProcesses) {
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  TempDir dir;
  // Run by a user other than root (root may read any process), in folders that user may use.
  const std::string program = dir / "VardelSync", folder = dir / "folder";
  fs::copy_file(kBuild + "/sync/VardelSync", program);
  fs::create_directories(folder);
  chmod(dir.Path().c_str(), 0755);
  chmod(folder.c_str(), 0777);
  std::vector<std::string> as_user;
  if (getuid() == 0) {
    as_user = {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
               "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"};
  }
  std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", folder};
  argv.insert(argv.end(), as_user.begin(), as_user.end());
  for (const std::string& a : {program, std::string("-socket"), std::to_string(kSyncPort)})
    argv.push_back(a);
  const int port = FreeLoopbackPort();
  const std::vector<std::string> env = {
      "VARDEL_SYNC_KEY=" + kKey, "VARDEL_SYNC_LISTEN=127.0.0.1:" + std::to_string(port),
      "PATH=/usr/bin:/bin"};
  ChildProcess sync(argv, env, dir / "sync.out");
  // Serving: well past its start.
  ASSERT_TRUE(WaitFor(
      [&] {
        UniqueFd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address = Loopback(static_cast<uint16_t>(port));
        return connect(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      },
      std::chrono::seconds(30)))
      << sync.Output();
  std::vector<std::string> reader = as_user;
  reader.push_back("/bin/cat");
  reader.push_back("/proc/" + std::to_string(sync.Pid()) + "/environ");
  std::optional<ProcessResult> read = RunAndCapture(reader);
  ASSERT_TRUE(read);
  EXPECT_NE(read->exit_code, 0) << read->output;
  EXPECT_EQ(read->output.find(kKey), std::string::npos);
}

// The pair as a user other than root runs it (root may run any process's program): the
// secondary's unison still starts the relay, VardelSync itself, which is not dumpable.
TEST(VardelSyncTest, TheSecondaryReachesThePrimaryAsAUserOtherThanRoot) {
  if (ResolveSystemProgram("unison").empty() || ResolveSystemProgram("bwrap").empty())
    GTEST_SKIP() << "unison or bwrap is not installed";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  TempDir dir;
  const std::string bin = dir / "bin", primary = dir / "primary", secondary = dir / "secondary",
                    home = dir / "home";
  for (const std::string& folder : {bin, primary, secondary, home}) {
    fs::create_directories(folder);
    chmod(folder.c_str(), 0777);
  }
  chmod(dir.Path().c_str(), 0755);
  const std::string program = bin + "/VardelSync";
  fs::copy_file(kBuild + "/sync/VardelSync", program);
  WriteFile(primary + "/a.txt", "from the primary");
  chmod((primary + "/a.txt").c_str(), 0666);
  // argv run by that user with a clean environment, the key and extra.
  auto as_user = [&](const std::vector<std::string>& argv, const std::string& extra = "") {
    std::vector<std::string> command = {"/usr/bin/env", "-i", "HOME=" + home,
                                        "PATH=/usr/bin:/bin", "VARDEL_SYNC_KEY=" + kKey};
    if (!extra.empty()) command.push_back(extra);
    if (getuid() == 0) {
      for (const std::string& a :
           {std::string("/usr/bin/setpriv"), "--reuid=" + std::to_string(nobody->pw_uid),
            "--regid=" + std::to_string(nobody->pw_gid), std::string("--clear-groups")})
        command.push_back(a);
    }
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
  };
  if (RunProgram(as_user({"/usr/bin/bwrap", "--ro-bind", "/", "/", "/bin/true"}), {}) != 0)
    GTEST_SKIP() << "bwrap cannot make its namespaces here for that user";
  const std::string port = std::to_string(FreeLoopbackPort());
  std::vector<std::string> server = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", primary};
  for (const std::string& a : as_user({program, "-socket", std::to_string(kSyncPort)},
                                      "VARDEL_SYNC_LISTEN=127.0.0.1:" + port))
    server.push_back(a);
  ChildProcess serving(server, {}, dir / "server.out");
  RunOptions options;
  options.timeout = std::chrono::seconds(60);
  const std::vector<std::string> client =
      as_user({program, "-root", secondary, "-root", "socket://127.0.0.1:" + port + "/", "-batch",
               "-silent", "-ignore", "Name {~$*.*,.SyncConfig}"});
  // The server may still be starting: a refused connection is tried again.
  std::optional<ProcessResult> result;
  ASSERT_TRUE(WaitFor(
      [&] {
        result = RunAndCapture(client, options);
        return result && result->output.find("cannot reach") == std::string::npos;
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(result->exit_code, 0) << result->output << serving.Output();
  EXPECT_EQ(ReadFile(secondary + "/a.txt"), "from the primary");
}

// When edge does not come up the helper says why at once, ends it (reaped, not left as a zombie
// that seems to run) and leaves no pid file behind.
TEST(SyncHelperTest, AnEdgeThatMakesNoAdapterIsEndedWithTheReason) {
  const std::pair<std::string, std::string> cases[] = {
      {"exit 3\n", "edge ended (exit code 3) before its adapter vdsync0 was made\n"},
      {"while :; do sleep 0.05; done\n", "edge made no adapter vdsync0 within 5000 ms\n"},
  };
  for (const auto& [body, reason] : cases) {
    HelperTree tree;
    tree.SetEdge(body);
    auto [rc, err] = tree.Run({kHelper, "start", "primary", "0123456789abcde", "sn:7654"}, kKey);
    EXPECT_EQ(rc, 1) << body;
    EXPECT_EQ(err, "VardelSyncHelper: " + reason) << body;
    EXPECT_FALSE(fs::exists(tree.Dir() / "run/edge.pid")) << body;
    EXPECT_EQ(tree.Calls().find("nft add"), std::string::npos) << body;
  }
}

// Run by root for a user, edge ends up as that user and that user's group alone, and the helper
// says so only once it is; n2n's edge drops the user first and then can't change its group.
TEST(SyncHelperTest, EdgeRunsAsTheCallersUserAndGroupAlone) {
  if (getuid() != 0) GTEST_SKIP() << "only root can start edge for another user";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string uid = std::to_string(nobody->pw_uid), gid = std::to_string(nobody->pw_gid);
  const std::string made = "mkdir -p \"$(dirname \"$0\")/net/vdsync0\"\n";
  const std::string user = "while [ $# -gt 0 ]; do [ \"$1\" = -u ] && u=$2; shift; done\n";
  {
    // Like n2n's edge: the user dropped once the adapter is there, the group left as it is.
    HelperTree tree;
    tree.SetEdge(made + user + "exec setpriv --reuid=\"$u\" -- /bin/sleep 600\n");
    auto [rc, err] = tree.Run({kHelper, "start", "primary", "0123456789abcde", "sn:7654"}, kKey,
                              {"VARDEL_SYNC_HELPER_TEST_UID=" + uid});
    ASSERT_EQ(rc, 0) << err;
    EXPECT_NE(tree.Calls().find(" -u " + uid + " -g " + gid + "\n"), std::string::npos);
    const pid_t pid = std::stoi(ReadFile(tree.Dir() / "run/edge.pid"));
    std::map<std::string, std::string> ids;
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) ids[line.substr(0, colon)] = line.substr(colon + 1);
    }
    kill(pid, SIGKILL);
    EXPECT_EQ(ids["Uid"], "\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid);
    EXPECT_EQ(ids["Gid"], "\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid);
    EXPECT_EQ(ids["Groups"].find_first_not_of(" \t"), std::string::npos) << ids["Groups"];
  }
  {
    // An edge that stays root is not reported as started.
    HelperTree tree;
    tree.SetEdge(made + "exec sleep 600\n");
    auto [rc, err] = tree.Run({kHelper, "start", "primary", "0123456789abcde", "sn:7654"}, kKey,
                              {"VARDEL_SYNC_HELPER_TEST_UID=" + uid});
    EXPECT_EQ(rc, 1);
    EXPECT_NE(err.find("edge runs with uids\t0\t0\t0\t0"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(tree.Dir() / "run/edge.pid"));
  }
}

TEST(SyncNetTest, StartsTheHelperWithTheCommunityAndPassesTheKeyOnlyInItsEnvironment) {
  HelperTree tree;
  // VardelSyncNet finds the helper beside it and the setting in ../conf.
  fs::create_directories(tree.Dir() / "P/bin");
  fs::create_directories(tree.Dir() / "P/conf");
  for (const char* name : {"VardelSyncNet", "VardelSyncHelper"})
    fs::copy_file(kBuild + "/sync/" + name, tree.Dir() / "P/bin/" + name);
  const std::string net = tree.Dir() / "P/bin/VardelSyncNet";
  const std::string account = "alice@example.co.uk";

  WriteFile(tree.Dir() / "P/conf/vd_config.cfg", "[vd_config]\nSyncNetHost=\n");
  auto [empty_rc, empty_err] = tree.Run({net, "-c", account, "-a", "172.10.10.1"}, "",
                                        {"N2N_KEY=" + kKey});
  EXPECT_EQ(empty_rc, 3);
  EXPECT_NE(empty_err.find("SyncNetHost is empty"), std::string::npos) << empty_err;

  WriteFile(tree.Dir() / "P/conf/vd_config.cfg", "[vd_config]\nSyncNetHost=sn.example:7654\n");
  for (const char* address : {"172.10.10.3", "0.0.0.0"}) {
    auto [rc, err] = tree.Run({net, "-c", account, "-a", address}, "", {"N2N_KEY=" + kKey});
    EXPECT_EQ(rc, 2) << address;
  }
  auto [no_key_rc, no_key_err] = tree.Run({net, "-c", account, "-a", "172.10.10.1"}, "");
  EXPECT_EQ(no_key_rc, 2) << no_key_err;
  EXPECT_EQ(tree.Calls(), "");

  auto [rc, err] = tree.Run({net, "-c", account, "-a", "172.10.10.1"}, "", {"N2N_KEY=" + kKey});
  ASSERT_EQ(rc, 0) << err;
  std::string calls = tree.Calls();
  EXPECT_NE(calls.find("-a 172.10.10.1 -s 255.255.255.0 -c " + CommunityOf(account) +
                       " -l sn.example:7654 -p 8680"),
            std::string::npos)
      << calls;
  EXPECT_EQ(calls.find(kKey), std::string::npos);
  EXPECT_NE(ReadFile(tree.Dir() / "edge-env.txt").find("N2N_KEY=" + kKey), std::string::npos);
  EXPECT_EQ(tree.Run({kHelper, "stop"}, "").first, 0);
}

// The primary's server and the secondary's client with the real unison, the server confined by
// bubblewrap, on a loopback port.
// The children of pid, from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::istringstream list(
      ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  for (pid_t child; list >> child;) children.push_back(child);
  return children;
}

// A listening TCP socket on 127.0.0.1:port, or -1.
int ListenOnLoopback(int port) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(static_cast<uint16_t>(port));
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 4) != 0) {
    close(listener);
    return -1;
  }
  return listener;
}

// The next connection on listener, taken through the pair's handshake as a server with the
// key would (and then left silent), or nullptr.
std::unique_ptr<SyncChannel> AcceptWithTheKey(int listener) {
  const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted < 0) return nullptr;
  // Outlives every channel made with it.
  static const std::unique_ptr<SyncServerKey> server_key = SyncServerKey::Make(kKey);
  std::unique_ptr<SyncChannel> channel = SyncChannel::Server(UniqueFd(accepted), *server_key);
  std::string err;
  if (!channel ||
      !CompleteHandshake(*channel, std::chrono::steady_clock::now() + std::chrono::seconds(30),
                         err)) {
    ADD_FAILURE() << "handshake: " << err;
    return nullptr;
  }
  return channel;
}

class SyncServerTest : public testing::Test {
 protected:
  void SetUp() override {
    if (ResolveSystemProgram("unison").empty() || ResolveSystemProgram("bwrap").empty())
      GTEST_SKIP() << "unison or bwrap is not installed";
    if (RunAndCapture({"/usr/bin/bwrap", "--ro-bind", "/", "/", "/bin/true"})->exit_code != 0)
      GTEST_SKIP() << "bwrap cannot make its namespaces here";
    for (const std::string& folder : {conf_, shared_, dir_ / "home", shared_ + "/sub"})
      fs::create_directories(folder);
    // Another name than the installed one: a GUI started elsewhere on this machine may still
    // end every "VardelSync" by name.
    fs::copy_file(kBuild + "/sync/VardelSync", program_);
  }

  std::unique_ptr<ChildProcess> StartServer(const std::string& key = kKey) {
    std::vector<std::string> env = {"VARDEL_SYNC_LISTEN=127.0.0.1:" + port_, "PATH=/usr/bin:/bin"};
    if (!key.empty()) env.push_back("VARDEL_SYNC_KEY=" + key);
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" -socket 8679",
                                 shared_, program_},
        env, dir_ / "server.out");
  }

  // The server answers connections (as the pair's client sees it).
  bool Listening() const {
    return WaitFor(
        [&] {
          return ReadFile("/proc/net/tcp").find(":" + HexPort() + " 00000000:0000 0A") !=
                 std::string::npos;
        },
        std::chrono::seconds(30));
  }

  // VardelSync as the secondary runs it, with the given key, syncing into with root of the
  // server (empty: the sync folder itself).
  ProcessResult Client(const std::string& into, const std::string& root = {},
                       const std::string& key = kKey,
                       const std::vector<std::string>& extra_env = {}) {
    RunOptions options;
    options.timeout = std::chrono::seconds(60);
    options.errors_apart = true;
    std::vector<std::string> argv = {"/usr/bin/env", "-i", "HOME=" + dir_ / "home",
                                     "PATH=/usr/bin:/bin"};
    if (!key.empty()) argv.push_back("VARDEL_SYNC_KEY=" + key);
    argv.insert(argv.end(), extra_env.begin(), extra_env.end());
    for (const std::string& a :
         {program_, std::string("-root"), into, std::string("-root"),
          "socket://127.0.0.1:" + port_ + "/" + root, std::string("-batch"),
          std::string("-silent"), std::string("-ignore"), std::string("Name {~$*.*,.SyncConfig}")})
      argv.push_back(a);
    return *RunAndCapture(argv, options);
  }

  // A plain unison, as anyone on the secondary could run it.
  ProcessResult PlainUnison(const std::string& into) {
    RunOptions options;
    options.timeout = std::chrono::seconds(60);
    return *RunAndCapture({"/usr/bin/env", "HOME=" + dir_ / "home", "UNISON=" + dir_ / "plain",
                           "unison", into, "socket://127.0.0.1:" + port_ + "/", "-batch",
                           "-silent"},
                          options);
  }

  std::string Fresh(const std::string& name) {
    const std::string folder = dir_ / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
  }

  std::string HexPort() const {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", std::stoi(port_));
    return text;
  }

  TempDir dir_;
  const std::string conf_ = dir_ / "conf", shared_ = dir_ / "shared";
  const std::string program_ = conf_ + "/VardelSync-under-test";
  const std::string port_ = std::to_string(FreeLoopbackPort());
};

TEST_F(SyncServerTest, ServesTheFolderAndNothingElse) {
  WriteFile(shared_ + "/on-primary.txt", "primary");
  WriteFile(shared_ + "/sub/.unison.x.y.unison.tmp", "left by a broken transfer");
  auto server = StartServer();
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(shared_ + "/sub/.unison.x.y.unison.tmp"); },
                      std::chrono::seconds(30)));
  ASSERT_TRUE(Listening()) << server->Output();
  const std::string local = Fresh("local");
  ProcessResult first = Client(local);
  EXPECT_EQ(first.exit_code, 0) << first.output << first.errors << server->Output();
  EXPECT_EQ(ReadFile(local + "/on-primary.txt"), "primary");

  // A root outside the sync folder ("socket://host:port//etc") is refused: nothing is read from
  // there, nothing made there; that holds for the program's own folder (where the client keeps
  // its archive) and a folder beside the sync folder too.
  WriteFile(dir_ / "home/private.txt", "not shared");
  for (const std::string& root : {std::string("/etc"), conf_, dir_ / "home", dir_ / "made-here"}) {
    const std::string outside_copy = Fresh("local");
    WriteFile(outside_copy + "/planted.txt", "from the client");
    ProcessResult outside = Client(outside_copy, root);
    EXPECT_NE(outside.exit_code, 0) << root << ": " << outside.output;
    EXPECT_EQ(std::distance(fs::directory_iterator(outside_copy), {}), 1) << root;
  }
  EXPECT_FALSE(fs::exists(dir_ / "made-here"));
  EXPECT_FALSE(fs::exists(dir_ / "home/planted.txt"));

  // Each later connection is served as well, after earlier servers have ended.
  WriteFile(shared_ + "/later.txt", "later");
  const std::string other = Fresh("other");
  ProcessResult again = Client(other);
  EXPECT_EQ(again.exit_code, 0) << again.output << again.errors << server->Output();
  EXPECT_EQ(ReadFile(other + "/later.txt"), "later");

  // A unison killed in the middle of a round leaves a lock beside its archive ("lk" and the
  // archive's own name), and unison refuses every later round while it is there: the next start
  // of the client, and the server's next connection, clear them.
  int planted = 0;
  for (const std::string& archive : {conf_ + "/sync-archive", shared_ + "/.SyncConfig"}) {
    for (const auto& entry : fs::directory_iterator(archive)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("ar")) continue;
      WriteFile(archive + "/lk" + name.substr(2), "4242 on a PC that crashed\n");
      ++planted;
    }
  }
  EXPECT_GE(planted, 2);
  WriteFile(shared_ + "/after-a-crash.txt", "after");
  ProcessResult after = Client(other);
  EXPECT_EQ(after.exit_code, 0) << after.output << after.errors << server->Output();
  EXPECT_EQ(ReadFile(other + "/after-a-crash.txt"), "after");

  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(std::chrono::seconds(30)), 0);
}

// Only the pair's key gets a file or leaves one: not a plain unison, not another key, not a
// program without a key; a stranger who connects and says nothing keeps nobody out.
TEST_F(SyncServerTest, StrangersGetNothing) {
  WriteFile(shared_ + "/private.txt", "primary's own");
  auto server = StartServer();
  ASSERT_TRUE(Listening()) << server->Output();
  const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(static_cast<uint16_t>(std::stoi(port_)));
  ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Stranger {
    const char* what;
    std::function<ProcessResult(const std::string&)> run;
  };
  const Stranger strangers[] = {
      {"plain unison", [&](const std::string& into) { return PlainUnison(into); }},
      {"another key",
       [&](const std::string& into) {
         return Client(into, {}, "$1$pomtek$another-key-altogether");
       }},
      {"no key", [&](const std::string& into) { return Client(into, {}, ""); }},
  };
  for (const Stranger& stranger : strangers) {
    const std::string local = Fresh("stranger");
    WriteFile(local + "/planted.txt", "from a stranger");
    ProcessResult result = stranger.run(local);
    EXPECT_NE(result.exit_code, 0) << stranger.what << ": " << result.output;
    EXPECT_FALSE(fs::exists(local + "/private.txt")) << stranger.what;
    EXPECT_FALSE(fs::exists(shared_ + "/planted.txt")) << stranger.what;
  }
  EXPECT_NE(server->Output().find("did not prove the key"), std::string::npos)
      << server->Output();

  // The pair's client meanwhile, the silent stranger still connected.
  const std::string local = Fresh("local");
  ProcessResult pair = Client(local);
  EXPECT_EQ(pair.exit_code, 0) << pair.output << pair.errors << server->Output();
  EXPECT_EQ(ReadFile(local + "/private.txt"), "primary's own");
  close(silent);

  // Without the key the server serves nothing at all.
  server->Signal(SIGTERM);
  ASSERT_EQ(server->Wait(std::chrono::seconds(30)), 0);
  auto keyless = StartServer("");
  EXPECT_EQ(keyless->Wait(std::chrono::seconds(30)), kSyncExitBadUse) << keyless->Output();
}

// Another program took the port first (as another account can on the primary): VardelSync
// says so and ends with its own code, and the pair's client gives that program nothing and
// takes nothing from it: not a plain unison, not one that speaks the pair's handshake with a
// key of its guess (it gets the client's SRP messages, which test only the one guess it
// brought, and no unison byte).
TEST_F(SyncServerTest, ASquatterOnThePortGetsNothing) {
  const std::string report = dir_ / "squatter-report.txt";
  struct Squatter {
    const char* what;
    std::vector<std::string> argv;
    std::string sent;  // what the squatter saw the client send
  };
  const Squatter squatters[] = {
      {"plain unison",
       {"/bin/sh", "-c", "cd \"$0\" && exec unison -socket \"$1\" -listen 127.0.0.1",
        dir_ / "squatter", port_},
       ""},
      {"the handshake with a guess",
       {kBuild + "/tests/sync/sync_squatter", "127.0.0.1", port_,
        "$1$pomtek$sunshine1sunshine1sunsh", report},
       "client sent: client_hello client_key_exchange change_cipher_spec encrypted_handshake; "
       "handshake: "},
  };
  for (const Squatter& s : squatters) {
    const std::string squat = Fresh("squatter");
    WriteFile(squat + "/squatter.txt", "planted by the squatter");
    ChildProcess squatter(s.argv,
                          {"HOME=" + dir_ / "squatter-home",
                           "UNISON=" + dir_ / "squatter-archive", "PATH=/usr/bin:/bin"},
                          dir_ / "squatter.out");
    ASSERT_TRUE(Listening()) << squatter.Output();
    auto server = StartServer();
    EXPECT_EQ(server->Wait(std::chrono::seconds(30)), kSyncExitCannotListen) << server->Output();
    EXPECT_NE(server->Output().find("port " + port_ + " on 127.0.0.1 is taken"),
              std::string::npos)
        << server->Output();

    const std::string local = Fresh("local");
    WriteFile(local + "/secondary-private.txt", "the owner's");
    ProcessResult client = Client(local);
    EXPECT_NE(client.exit_code, 0) << s.what << ": " << client.output;
    EXPECT_NE(client.errors.find("refused"), std::string::npos) << s.what << ": " << client.errors;
    EXPECT_FALSE(fs::exists(local + "/squatter.txt")) << s.what;
    EXPECT_FALSE(fs::exists(squat + "/secondary-private.txt")) << s.what;
    if (!s.sent.empty()) {
      const std::string seen = ReadFile(report);
      EXPECT_TRUE(seen.starts_with(s.sent)) << seen;
      EXPECT_EQ(seen.find("through"), std::string::npos) << seen;
      EXPECT_EQ(seen.find("application_data"), std::string::npos) << seen;
    }
    squatter.Signal(SIGKILL);
    squatter.Wait(std::chrono::seconds(30));
  }
}

// Guesses at the key cost a connection each, and after five failed handshakes within a minute
// the server takes no connection at all for a minute (and says so), not even the pair's.
TEST_F(SyncServerTest, FiveFailedHandshakesInAMinutePauseTheServer) {
  auto server = StartServer();
  ASSERT_TRUE(Listening()) << server->Output();
  auto handshake = [&](const std::string& key) {
    UniqueFd link(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = Loopback(static_cast<uint16_t>(std::stoi(port_)));
    if (connect(link.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      return std::string("no connection");
    std::unique_ptr<SyncClientKey> client_key = SyncClientKey::Make(key);
    std::unique_ptr<SyncChannel> channel = SyncChannel::Client(std::move(link), *client_key);
    std::string err;
    if (CompleteHandshake(*channel, std::chrono::steady_clock::now() + std::chrono::seconds(30),
                          err))
      return std::string("through");
    return err;
  };
  EXPECT_EQ(handshake(kKey), "through");
  for (int guess = 0; guess < 5; ++guess)
    EXPECT_NE(handshake("$1$pomtek$guess-number-" + std::to_string(guess)), "through");
  EXPECT_TRUE(WaitFor(
      [&] {
        return server->Output().find("5 handshakes failed within 60 s; no connection is taken "
                                     "for 60 s") != std::string::npos;
      },
      std::chrono::seconds(30)))
      << server->Output();
  EXPECT_NE(handshake(kKey), "through");
  const std::string local = Fresh("local");
  WriteFile(shared_ + "/on-primary.txt", "primary");
  ProcessResult paused = Client(local);
  EXPECT_NE(paused.exit_code, 0);
  EXPECT_NE(paused.errors.find("refused"), std::string::npos) << paused.errors;
  EXPECT_FALSE(fs::exists(local + "/on-primary.txt"));
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(std::chrono::seconds(30)), 0);
}

// The client's archive is its own: a user's UNISON is neither used nor touched, one client
// works on it at a time (a second leaves the first's locks alone), and unison ends with the
// VardelSync that started it.
TEST_F(SyncServerTest, TheClientsArchiveIsItsOwnAndItsUnisonEndsWithIt) {
  const std::string user_archive = dir_ / "home/.unison";
  fs::create_directories(user_archive);
  WriteFile(user_archive + "/lkuser", "the user's own unison runs\n");
  // A server that proves the key and then says nothing: the first client's unison waits for
  // it as long as it lives.
  const int listener = ListenOnLoopback(std::stoi(port_));
  ASSERT_GE(listener, 0);
  // Orphans come to this test, so that their end can be seen.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string local = Fresh("local");
  ChildProcess first({"/usr/bin/env", "HOME=" + dir_ / "home", "UNISON=" + user_archive,
                      "VARDEL_SYNC_KEY=" + kKey, program_, "-root", local, "-root",
                      "socket://127.0.0.1:" + port_ + "/", "-batch"},
                     {"PATH=/usr/bin:/bin"}, dir_ / "first.out");
  std::unique_ptr<SyncChannel> channel = AcceptWithTheKey(listener);
  ASSERT_TRUE(channel);

  const std::string archive = conf_ + "/sync-archive";
  WriteFile(archive + "/lk0123456789abcdef", "the first client's\n");
  ProcessResult second = Client(local);
  EXPECT_EQ(second.exit_code, kSyncExitArchiveBusy) << second.errors;
  EXPECT_TRUE(fs::exists(archive + "/lk0123456789abcdef"));
  EXPECT_EQ(ReadFile(user_archive + "/lkuser"), "the user's own unison runs\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(user_archive), {}), 1);

  // The first client's unison (its child), ended with it.
  pid_t unison = -1;
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::vector<pid_t> children = ChildrenOf(first.Pid());
        if (!children.empty()) unison = children[0];
        return !children.empty();
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(ReadFile("/proc/" + std::to_string(unison) + "/comm"), "unison\n");
  first.Signal(SIGKILL);
  first.Wait(std::chrono::seconds(10));
  EXPECT_TRUE(WaitFor([&] { return waitpid(unison, nullptr, WNOHANG) == unison; },
                      std::chrono::seconds(30)));
  close(listener);
}

// The relay (the remote shell unison starts) ends with its unison and holds no lock of the
// client's: a client stopped while its server says nothing, then a client started at once,
// syncs; and a relay that no unison of ours started does nothing.
TEST_F(SyncServerTest, TheRelayEndsWithItsUnisonSoAStopThenAStartSyncsAtOnce) {
  // A server with the key that goes silent after the handshake: the relay waits for it.
  const int silent_port = FreeLoopbackPort();
  const int listener = ListenOnLoopback(silent_port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string local = Fresh("local");
  ChildProcess first({"/usr/bin/env", "HOME=" + dir_ / "home", "VARDEL_SYNC_KEY=" + kKey,
                      program_, "-root", local, "-root",
                      "socket://127.0.0.1:" + std::to_string(silent_port) + "/", "-batch"},
                     {"PATH=/usr/bin:/bin"}, dir_ / "first.out");
  std::unique_ptr<SyncChannel> channel = AcceptWithTheKey(listener);
  ASSERT_TRUE(channel);
  // VardelSync, its unison, and the relay below that.
  std::vector<pid_t> unison = ChildrenOf(first.Pid());
  ASSERT_EQ(unison.size(), 1u);
  std::vector<pid_t> relay = ChildrenOf(unison[0]);
  ASSERT_EQ(relay.size(), 1u);

  auto server = StartServer();
  ASSERT_TRUE(Listening()) << server->Output();
  WriteFile(shared_ + "/after-the-restart.txt", "synced");
  first.Signal(SIGTERM);
  ASSERT_TRUE(first.Wait(std::chrono::seconds(30)).has_value());
  ProcessResult second = Client(local);
  EXPECT_EQ(second.exit_code, 0) << second.errors << server->Output();
  EXPECT_EQ(ReadFile(local + "/after-the-restart.txt"), "synced");
  // Orphans come to this test: the relay ended, though its server still holds the link.
  EXPECT_TRUE(WaitFor([&] { return waitpid(relay[0], nullptr, WNOHANG) == relay[0]; },
                      std::chrono::seconds(30)));
  channel.reset();

  // Started by another than unison (here by env), the relay reaches nothing.
  RunOptions options;
  options.errors_apart = true;
  std::optional<ProcessResult> stray = RunAndCapture(
      {"/usr/bin/env", "-i", "VARDEL_SYNC_KEY=" + kKey,
       "VARDEL_SYNC_RELAY=127.0.0.1:" + std::to_string(silent_port), program_},
      options);
  ASSERT_TRUE(stray.has_value());
  EXPECT_EQ(stray->exit_code, kSyncExitFailed);
  EXPECT_NE(stray->errors.find("the relay's unison is gone"), std::string::npos)
      << stray->errors;
  pollfd waiting{listener, POLLIN, 0};
  EXPECT_EQ(poll(&waiting, 1, 0), 0) << "the relay connected";
  close(listener);
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(std::chrono::seconds(30)), 0);
}

// pkexec finds the helper's action by the installed program's path; the prompt speaks the
// three languages, and only an active local session may ask.
TEST(SyncInstall, PolkitActionNamesTheInstalledHelper) {
  TempDir dir;
  const std::string prefix = dir / "P & <Q>";  // a folder name that XML must escape
  std::string output;
  ASSERT_EQ(RunProgram({VARDEL_CMAKE, "--install", kBuild, "--prefix", prefix, "--component",
                        "sync"},
                       {"PATH=/usr/bin:/bin"}, &output),
            0)
      << output;
  QFile file(QString::fromStdString(prefix +
                                    "/share/polkit-1/actions/org.vardel.sync.helper.policy"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&file);
  std::string action, exec_path;
  std::map<std::string, std::string> defaults;
  std::set<std::string> messages, descriptions;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    const std::string name = xml.name().toString().toStdString();
    const std::string lang = xml.attributes().value("xml:lang").toString().toStdString();
    if (name == "action") action = xml.attributes().value("id").toString().toStdString();
    if (name == "annotate" &&
        xml.attributes().value("key") == QStringLiteral("org.freedesktop.policykit.exec.path"))
      exec_path = xml.readElementText().toStdString();
    if (name == "message" && !xml.readElementText().isEmpty()) messages.insert(lang);
    if (name == "description" && !xml.readElementText().isEmpty()) descriptions.insert(lang);
    if (name.starts_with("allow_")) defaults[name] = xml.readElementText().toStdString();
  }
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(action, "org.vardel.sync.helper");
  EXPECT_EQ(exec_path, prefix + "/bin/VardelSyncHelper");
  const std::set<std::string> languages = {"", "zh_CN", "zh_TW"};
  EXPECT_EQ(messages, languages);
  EXPECT_EQ(descriptions, languages);
  EXPECT_EQ(defaults, (std::map<std::string, std::string>{{"allow_any", "no"},
                                                          {"allow_inactive", "no"},
                                                          {"allow_active", "auth_admin_keep"}}));
}

}  // namespace
