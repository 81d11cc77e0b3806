// The service program as a whole, run in its own temporary installation tree.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>

#include "tests/support/child_process.h"
#include "tests/support/install_tree.h"
#include "tests/support/net_namespace.h"
#include "tests/support/tcp_client.h"

using namespace std::chrono_literals;

namespace {

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { tree_.Sql("UPDATE vd_conf SET localport = 0, log_priority = 700;"); }

  std::unique_ptr<ChildProcess> Start(std::vector<std::string> args = {},
                                      std::vector<std::string> extra_env = {}) {
    args.insert(args.begin(), tree_.Program());
    auto env = tree_.Env();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return std::make_unique<ChildProcess>(args, env, tree_.Root() + "/out" + std::to_string(runs_++));
  }

  std::string Log() const { return ReadFile(tree_.LogFile()); }

  bool WaitStarted() {
    return WaitFor([&] { return Log().find("Start service successful!") != std::string::npos; }, 20s);
  }

  int BoundPort() {
    std::smatch m;
    std::string log = Log();
    static const std::regex bind(R"(Bind port (\d+)\.)");
    return std::regex_search(log, m, bind) ? std::stoi(m[1]) : 0;
  }

  InstallTree tree_;
  int runs_ = 0;
};

// The socket a program run by systemd reports to (NOTIFY_SOCKET).
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~NotifySocket() { close(fd_); }
  bool Bound() const { return bound_; }
  std::string Env() const { return "NOTIFY_SOCKET=" + path_; }
  // The next message; empty when none comes within timeout.
  std::string Receive(int timeout_ms = 20000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return std::string();
    char buffer[256];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

// A TCP port held by a listener on all addresses, as another program would hold it.
class TakenPort {
 public:
  TakenPort() {
    for (;;) {
      port_ = FreeTcpPort();
      fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_ANY);
      addr.sin_port = htons(static_cast<uint16_t>(port_));
      if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 1) == 0)
        return;
      close(fd_);
    }
  }
  ~TakenPort() { close(fd_); }
  int Port() const { return port_; }

 private:
  int port_ = 0;
  int fd_ = -1;
};

}  // namespace

TEST_F(HostTest, StartsServesAndStopsCleanlyOnSigterm) {
  auto service = Start();
  ASSERT_TRUE(WaitStarted()) << service->Output() << Log();
  int port = BoundPort();
  ASSERT_GT(port, 0) << Log();  // localport 0 took a free port
  TcpClient client(port);
  EXPECT_TRUE(client.Connected());

  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(20s), 0);
  EXPECT_NE(Log().find("exit server."), std::string::npos);
}

TEST_F(HostTest, ASecondInstanceExitsWithoutTouchingTheLog) {
  auto first = Start();
  ASSERT_TRUE(WaitStarted());
  auto second = Start();
  EXPECT_EQ(second->Wait(20s), 1);
  // Which lock is held and where, then the program's own words.
  const std::string output = second->Output();
  const size_t said = output.find("another instance of this user holds the service's lock " +
                                  tree_.Root() + "/home/run/342cfb6a-1374-11e2-a327-dd69792138b9.lock\n");
  EXPECT_NE(said, std::string::npos) << output;
  EXPECT_NE(output.find("server exits.", said), std::string::npos) << output;
  // The first instance goes on logging; the second must not have written a start-up line.
  auto count = [&](const std::string& text) {
    std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Mac:"), 1u);
  EXPECT_EQ(count("Start service successful!"), 1u);
  first->Signal(SIGINT);
  EXPECT_EQ(first->Wait(20s), 0);
}

// Without a runtime folder the lock lies in the user's cache folder, not in the shared /tmp
// where anyone could hold it; a lock folder that others may write stops the start-up with a
// text of its own, not as another instance.
TEST_F(HostTest, TheInstanceLockLiesInAPrivateFolder) {
  std::vector<std::string> env;
  for (const std::string& entry : tree_.Env())
    if (!entry.starts_with("XDG_RUNTIME_DIR=")) env.push_back(entry);
  const std::string cache = tree_.Root() + "/home/.cache";
  const std::string lock = cache + "/342cfb6a-1374-11e2-a327-dd69792138b9.lock";
  ChildProcess first({tree_.Program()}, env, tree_.Root() + "/out-first");
  ASSERT_TRUE(WaitStarted()) << first.Output();
  EXPECT_TRUE(std::filesystem::is_regular_file(lock));
  std::string output;
  EXPECT_EQ(RunProgram({tree_.Program()}, env, &output), 1);
  EXPECT_NE(output.find("server exits."), std::string::npos) << output;
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(20s), 0);

  chmod(cache.c_str(), 0770);
  output.clear();
  EXPECT_EQ(RunProgram({tree_.Program()}, env, &output), 1);
  EXPECT_EQ(output.find("server exits."), std::string::npos) << output;
  EXPECT_NE(output.find("instance lock error: " + cache), std::string::npos) << output;
}

TEST_F(HostTest, StartUpFailuresPrintTheirTextAndExit) {
  struct Case {
    const char* what;
    std::function<void(InstallTree&)> spoil;
    const char* text;
  };
  const Case cases[] = {
      {"database is a folder",
       [](InstallTree& t) {
         std::filesystem::remove(t.Db());
         std::filesystem::create_directory(t.Db());
       },
       "open database error."},
      {"log folder is a file",
       [](InstallTree& t) {
         std::filesystem::remove_all(t.Root() + "/log");
         WriteFile(t.Root() + "/log", "");
       },
       "open log file exits."},
  };
  for (const Case& c : cases) {
    InstallTree tree;
    c.spoil(tree);
    std::string output;
    int rc = RunProgram({tree.Program()}, tree.Env(), &output);
    EXPECT_EQ(rc, 1) << c.what;
    EXPECT_NE(output.find(c.text), std::string::npos) << c.what << ": " << output;
  }
}

// A start-up that fails once the log is open says why on standard error too, and where the
// log is: in the console nothing else would tell it.
TEST_F(HostTest, AStartUpFailureSaysWhyOnStandardError) {
  TakenPort taken;
  tree_.Sql("UPDATE vd_conf SET localport = " + std::to_string(taken.Port()) +
            ", log_priority = 600;");
  const std::string out = tree_.Root() + "/out", err = tree_.Root() + "/err";
  {
    ChildProcess service({tree_.Program()}, tree_.Env(), out, err);
    EXPECT_EQ(service.Wait(20s), 1);
  }
  const std::string errors = ReadFile(err);
  for (const std::string& text :
       {std::string("Couldn't create listener."), std::string("get local bind port error."),
        "local port " + std::to_string(taken.Port()) + " cannot be bound: " +
            std::strerror(EADDRINUSE) + ".",
        std::string("os init error."), tree_.LogFile()})
    EXPECT_NE(errors.find(text), std::string::npos) << text << "\n" << errors;
  EXPECT_EQ(ReadFile(out), "");  // no console echo configured

  // No adapter with a MAC address: only loopback in a network of its own.
  tree_.Sql("UPDATE vd_conf SET localport = 0;");
  std::filesystem::remove(err);
  auto ran = InChild([&]() -> std::optional<std::string> {
    if (unshare(CLONE_NEWNET) != 0 || !RunIp({"link", "set", "lo", "up"})) return std::nullopt;
    ChildProcess service({tree_.Program()}, tree_.Env(), out, err);
    return std::to_string(service.Wait(20s).value_or(-1));
  });
  ASSERT_TRUE(ran) << "no network namespace can be made here";
  EXPECT_EQ(*ran, "1");
  EXPECT_NE(ReadFile(err).find("Get mac addr error."), std::string::npos) << ReadFile(err);
}

// The HTTP port is held by another program: the service runs without its file server and says
// so, with the port, on standard error and in the log.
TEST_F(HostTest, ATakenHttpPortLeavesTheServiceRunningWithoutItsFileServer) {
  TakenPort taken;
  tree_.Sql("UPDATE vd_conf SET httpport = " + std::to_string(taken.Port()) + ";");
  const std::string err = tree_.Root() + "/err";
  ChildProcess service({tree_.Program()}, tree_.Env(), tree_.Root() + "/out", err);
  const std::string text = "no HTTP file server: port " + std::to_string(taken.Port()) +
                           " cannot be bound: " + std::strerror(EADDRINUSE) + ".";
  ASSERT_TRUE(WaitFor([&] { return ReadFile(err).find(text) != std::string::npos; }, 20s))
      << ReadFile(err) << Log();
  ASSERT_TRUE(WaitStarted()) << Log();
  const std::string log = Log();
  const size_t line = log.find(text);
  ASSERT_NE(line, std::string::npos) << log;
  EXPECT_NE(log.rfind("WARNING", line), std::string::npos) << log;
  EXPECT_GT(log.rfind("WARNING", line), log.rfind('\n', line)) << log;
  EXPECT_GT(BoundPort(), 0);  // the local server serves on
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(20s), 0);
}

TEST_F(HostTest, ArgumentTable) {
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {{"anything"}, 0},            // exactly one argument: nothing happens
      {{"-x", "Vardel"}, 255},      // unknown option
      {{"-i", "bad/name"}, 255},    // refused before it reaches a path
      {{"-u", "-rf"}, 255},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {tree_.Program()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(RunProgram(argv, tree_.Env()), c.code) << c.args[0];
  }
  EXPECT_FALSE(std::filesystem::exists(tree_.LogFile()));
}

TEST_F(HostTest, InstallAndRemoveAUnit) {
  std::string units = tree_.Root() + "/units";
  std::string calls = tree_.Root() + "/calls";
  std::string fake = tree_.Root() + "/systemctl";
  WriteFile(fake, "#!/bin/sh\necho \"$@\" >> '" + calls + "'\n");
  chmod(fake.c_str(), 0755);
  auto env = tree_.Env();
  env.push_back("VARDEL_UNIT_DIR=" + units);
  env.push_back("VARDEL_SYSTEMCTL=" + fake);
  std::string unit = units + "/Vardel.service";

  EXPECT_EQ(RunProgram({tree_.Program(), "-i", "Vardel"}, env), 0);
  std::string text = ReadFile(unit);
  EXPECT_NE(text.find("Type=notify"), std::string::npos);
  EXPECT_NE(text.find("\nDescription=Provides Vardel data transmitting supports.\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ExecStart=\"" + tree_.Program() + "\" \"-r\" \"Vardel\""), std::string::npos)
      << text;
  EXPECT_NE(ReadFile(calls).find("enable Vardel.service"), std::string::npos);

  EXPECT_EQ(RunProgram({tree_.Program(), "-i", "Vardel"}, env), 255);  // installed already
  EXPECT_EQ(ReadFile(unit), text);

  EXPECT_EQ(RunProgram({tree_.Program(), "-u", "Vardel"}, env), 0);
  EXPECT_FALSE(std::filesystem::exists(unit));
  EXPECT_NE(ReadFile(calls).find("disable Vardel.service"), std::string::npos);
  EXPECT_EQ(RunProgram({tree_.Program(), "-u", "Vardel"}, env), 255);  // missing

  // A systemctl that fails leaves no unit behind.
  WriteFile(fake, "#!/bin/sh\nexit 1\n");
  EXPECT_EQ(RunProgram({tree_.Program(), "-i", "Vardel"}, env), 255);
  EXPECT_FALSE(std::filesystem::exists(unit));
}

TEST_F(HostTest, RunsUnderSystemdNotifyingReadyAndStopping) {
  NotifySocket notify(tree_.Root() + "/notify");
  ASSERT_TRUE(notify.Bound());
  auto service = Start({"-r", "Vardel"}, {notify.Env()});
  EXPECT_NE(notify.Receive().find("READY=1"), std::string::npos);
  EXPECT_NE(Log().find("Start service successful!"), std::string::npos);
  service->Signal(SIGTERM);
  EXPECT_NE(notify.Receive().find("STOPPING=1"), std::string::npos);
  EXPECT_EQ(service->Wait(20s), 0);
}

// The configured port is held by another program: the start-up fails, in the console and
// under systemd, which is never told the service is ready.
TEST_F(HostTest, ATakenLocalPortFailsTheStartUp) {
  TakenPort taken;
  tree_.Sql("UPDATE vd_conf SET localport = " + std::to_string(taken.Port()) + ";");
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {{{}, 1}, {{"-r", "Vardel"}, 255}};
  for (const Case& c : cases) {
    std::filesystem::remove(tree_.LogFile());
    NotifySocket notify(tree_.Root() + "/notify" + std::to_string(runs_));
    ASSERT_TRUE(notify.Bound());
    auto service = Start(c.args, {notify.Env()});
    EXPECT_EQ(service->Wait(20s), c.code) << service->Output();
    std::string log = Log();
    for (const char* text : {"Couldn't create listener.", "os init error."})
      EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    EXPECT_EQ(log.find("Start service successful!"), std::string::npos) << log;
    EXPECT_EQ(notify.Receive(0), "");  // the program has ended: nothing more can come
  }
}
