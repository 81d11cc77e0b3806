// The service program as a whole, run in its own temporary installation tree.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "tests/support/child_process.h"
#include "tests/support/install_tree.h"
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
  EXPECT_NE(second->Output().find("server exits."), std::string::npos);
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
  std::string socket_path = tree_.Root() + "/notify";
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto receive = [&] {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return std::string();
    char buffer[256];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  };
  auto service = Start({"-r", "Vardel"}, {"NOTIFY_SOCKET=" + socket_path});
  EXPECT_NE(receive().find("READY=1"), std::string::npos);
  EXPECT_NE(Log().find("Start service successful!"), std::string::npos);
  service->Signal(SIGTERM);
  EXPECT_NE(receive().find("STOPPING=1"), std::string::npos);
  EXPECT_EQ(service->Wait(20s), 0);
  close(fd);
}
