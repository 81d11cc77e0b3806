// Statistics forms and the update download against cpp-httplib stand-ins of the web server.
#include <httplib.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cmd/cmd_tree.h"
#include "tests/support/child_process.h"
#include "tests/support/env_var.h"
#include "tests/support/fake_web_server.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr const char* kGuid = "E86FBBEA-0844-42D5-82FD-2FE03C2EA7D7";

// "a=1&b=2" as a map, values left encoded; the order of the names as a list.
std::map<std::string, std::string> Fields(const std::string& body,
                                          std::vector<std::string>* order = nullptr) {
  std::map<std::string, std::string> fields;
  size_t start = 0;
  // The comparison includes body.size() so that a trailing "&" yields one last empty name: for
  // "a=1&" the second pass starts at 4, the size, and reads "". Setting start to end + 1 then
  // passes the size and ends the loop.
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string pair = body.substr(start, end - start);
    size_t equals = pair.find('=');
    // Without "=" the whole piece is the name and the value is empty. A repeated name keeps its
    // last value in the map but appears twice in the order list.
    fields[pair.substr(0, equals)] = equals == std::string::npos ? "" : pair.substr(equals + 1);
    if (order) order->push_back(pair.substr(0, equals));
    start = end + 1;
  }
  return fields;
}

// Runs the command in a tree whose configuration names the local server as web host, so each form
// posted can be read back from web_.
class Statistic : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(tree_.Conf() + "/vd_config.cfg",
              "[vd_config]\nLanguage=1\nWebHost=" + web_.Base() + "\n");
    // The explicit length of 21 (16 + NUL + 4) keeps the NUL and the tail in the file. The forms
    // must carry only the 16 characters before the NUL.
    WriteFile(tree_.Bin() + "/.uuid", std::string("0123456789abcdef\0tail", 21));
    // An empty file is enough for the version to be filled in; with it removed, the version field
    // is sent empty.
    WriteFile(tree_.Bin() + "/Vardel", "");
  }
  CmdTree tree_;
  FakeWebServer web_;
};

TEST_F(Statistic, FormsPostTheirFields) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> expect;  // fields that must have these values
  };
  // The rows cover the three fixed words, a number with a description, text that is no number
  // (which becomes opttype 0), and a full argument list that overrides every default. Expected
  // values are in percent-encoded form, so "a&b=c d" reads a%26b%3Dc%20d.
  const std::vector<Case> cases = {
      {{"uninstall"}, {{"username", ""}, {"opttype", "1"}, {"desc", ""}}},
      {{"inst_plugin_edition_0"}, {{"opttype", "2"}, {"desc", "wdsvr_inst"}}},
      {{"uinst_plugin_edition_0"}, {{"opttype", "3"}, {"desc", "wdsvr_uninst"}}},
      {{"-5", "a&b=c d"}, {{"opttype", "-5"}, {"desc", "a%26b%3Dc%20d"}}},
      {{"abc", "x"}, {{"opttype", "0"}, {"desc", "x"}}},
      {{"me@x.org", "2.0.1.7", "42", "desc", "dev-id", "Debian", "ignored"},
       {{"username", "me%40x.org"}, {"version", "2.0.1.7"}, {"opttype", "42"},
        {"desc", "desc"}, {"uuid", "dev-id"}, {"system", "Debian"}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::string> args{kGuid, "cmd_send_statistic"};
    args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
    ProgramRun run = tree_.Cmd(args);
    EXPECT_EQ(run.output, "1\n") << i;
    // The server keeps the forms of earlier rows, so the count grows by exactly one per run. It
    // must hold before back() is called, which needs a non-empty list.
    ASSERT_EQ(web_.Forms().size(), i + 1);
    PostedForm form = web_.Forms().back();
    EXPECT_EQ(form.path, "/vardel/pcstatistic.html");
    EXPECT_EQ(form.content_type, "application/x-www-form-urlencoded");
    std::vector<std::string> order;
    std::map<std::string, std::string> fields = Fields(form.body, &order);
    // Names and order are checked as a list, which also proves that each field is present. The map
    // lookups below could not show this, as operator[] gives "" for an absent name.
    EXPECT_EQ(order, (std::vector<std::string>{"username", "version", "opttype", "uuid",
                                               "system", "desc"}))
        << form.body;
    for (const auto& [name, value] : cases[i].expect) EXPECT_EQ(fields[name], value) << i;
    // Only the last row passes seven arguments, and it sets version, uuid and system itself; its
    // seventh argument must not show up in the form.
    if (cases[i].args.size() < 7) {
      // Defaults: this installation's version and device id, the system's name.
      EXPECT_EQ(fields["version"], "1.0.0.0");
      EXPECT_EQ(fields["uuid"], "0123456789abcdef");
      EXPECT_FALSE(fields["system"].empty());
    }
  }
}

// The result tells whether the form reached a server, not what the server thought of it: a 404
// page still gives 1. With an empty WebHost the command prints -1, and the number of forms stays
// at 1.
TEST_F(Statistic, ErrorPageCountsAsSentAndNoHostSendsNothing) {
  web_.Reply({404, "not here"});
  EXPECT_EQ(tree_.Cmd({kGuid, "cmd_send_statistic", "uninstall"}).output, "1\n");
  EXPECT_EQ(web_.Forms().size(), 1u);

  WriteFile(tree_.Conf() + "/vd_config.cfg", "[vd_config]\nWebHost=\n");
  EXPECT_EQ(tree_.Cmd({kGuid, "cmd_send_statistic", "uninstall"}).output, "-1\n");
  EXPECT_EQ(web_.Forms().size(), 1u);
}

// A missing device id or program file does not stop the report; the fields are sent empty.
TEST_F(Statistic, DefaultsWithoutDeviceIdOrGui) {
  std::filesystem::remove(tree_.Bin() + "/.uuid");
  std::filesystem::remove(tree_.Bin() + "/Vardel");
  ASSERT_EQ(tree_.Cmd({kGuid, "cmd_send_statistic", "uninstall"}).output, "1\n");
  std::map<std::string, std::string> fields = Fields(web_.Forms().back().body);
  EXPECT_EQ(fields["uuid"], "");
  EXPECT_EQ(fields["version"], "");
}

// The update server: a file, a file cut short, a missing page, redirects.
class DownloadServer {
 public:
  static constexpr size_t kSize = 300000;
  DownloadServer() {
    payload_.resize(kSize);
    // i * 7 alone repeats every 256 bytes. The slow term i / 251 shifts each repeat, so byte 0 is
    // 0 but byte 256 is 1792 + 1, which is 1 as a byte. A lost, doubled or misplaced block
    // therefore changes the content.
    for (size_t i = 0; i < kSize; ++i) payload_[i] = static_cast<char>(i * 7 + i / 251);
    server_.Get("/file", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(payload_, "application/octet-stream");
    });
    server_.Get("/short", [this](const httplib::Request&, httplib::Response& r) {
      // Announces 300000 bytes, hands over 150000 in one write and then fails. The client can
      // notice the cut only by comparing what came with the announced length.
      r.set_content_provider(kSize, "application/octet-stream",
                             [this](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset >= kSize / 2) return false;  // the connection drops
                               sink.write(payload_.data(), kSize / 2);
                               return true;
                             });
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& r) {
      r.status = 404;
      r.set_content("no such file", "text/plain");
    });
    // Two redirects in a row, both with a path and no host, lead to the complete file.
    server_.Get("/hop1", [](const httplib::Request&, httplib::Response& r) {
      r.set_redirect("/hop2");
    });
    server_.Get("/hop2", [](const httplib::Request&, httplib::Response& r) {
      r.set_redirect("/file");
    });
    // A redirect out of HTTP to a local file; following it would put that file's content into the
    // destination.
    server_.Get("/to-file", [](const httplib::Request&, httplib::Response& r) {
      r.set_redirect("file:///etc/hostname");
    });
    server_.Get("/to-ftp", [](const httplib::Request&, httplib::Response& r) {
      r.set_redirect("ftp://127.0.0.1:1/x");
    });
    server_.Get("/loop", [this](const httplib::Request&, httplib::Response& r) {
      ++loops_;
      r.set_redirect("/loop");
    });
    // Answers without end: at full speed, headers then nothing, 4 KiB every 20 ms.
    server_.Get("/endless", [this](const httplib::Request&, httplib::Response& r) {
      // A chunked answer announces no length, so a size limit can take effect only while the bytes
      // arrive.
      r.set_chunked_content_provider("application/octet-stream",
                                     [this](size_t, httplib::DataSink& sink) {
                                       return !done_ && sink.write(payload_.data(), 65536);
                                     });
    });
    server_.Get("/silent", [this](const httplib::Request&, httplib::Response& r) {
      r.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink&) {
        // Sends no data but returns true, which keeps the answer open. The pause keeps the server
        // thread from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !done_.load();
      });
    });
    server_.Get("/trickle", [this](const httplib::Request&, httplib::Response& r) {
      r.set_chunked_content_provider("application/octet-stream",
                                     [this](size_t, httplib::DataSink& sink) {
                                       // About 200 KiB a second without an end: the first bytes
                                       // arrive soon, yet the download cannot finish before the
                                       // test kills it.
                                       std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                       return !done_ && sink.write(payload_.data(), 4096);
                                     });
    });
    server_.Get("/at-limit", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(std::string(kLimit, 'x'), "application/octet-stream");
    });
    server_.Get("/over-limit", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(std::string(kLimit + 1, 'x'), "application/octet-stream");
    });
    // The port is bound before the thread starts, so Url() is right as soon as the constructor
    // returns and early connections already have a listening socket.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~DownloadServer() {
    // Must be set before the join: the endless handlers look at done_ to finish, and the server
    // thread cannot end while they still run.
    done_ = true;
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  const std::string& Payload() const { return payload_; }
  int Loops() const { return loops_; }
  static constexpr size_t kLimit = 1024 * 1024;  // the download limit the tests set

 private:
  std::atomic<bool> done_{false};
  // Counted on server threads and read by the test, hence atomic.
  std::atomic<int> loops_{0};
  httplib::Server server_;
  std::string payload_;
  int port_ = 0;
  std::thread thread_;
};

// For each address the destination starts with old content. It ends either as the complete payload
// or exactly as before, never as a mixture.
TEST(Download, CompleteFilesReplaceAndFailuresKeepTheOld) {
  CmdTree tree;
  DownloadServer server;
  std::string folder = tree.Root() + "/dl";
  std::filesystem::create_directories(folder);
  std::string target = folder + "/Vardel-update.run";
  struct Case {
    const char* path;
    bool ok;
  };
  const Case cases[] = {
      {"/file", true}, {"/short", false}, {"/missing", false},
      {"/hop1", true}, {"/to-file", false},
  };
  for (const Case& c : cases) {
    WriteFile(target, "old content");
    ProgramRun run = tree.Cmd({kGuid, "cmd_download_updatefile", target, server.Url(c.path)});
    EXPECT_EQ(run.output, c.ok ? "1\n" : "-1\n") << c.path;
    EXPECT_EQ(ReadFile(target), c.ok ? server.Payload() : "old content") << c.path;
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1)
        << c.path;
  }
  // A destination in a folder that does not exist fails, and so does a file: address given
  // directly instead of through a redirect.
  EXPECT_EQ(tree.Cmd({kGuid, "cmd_download_updatefile", tree.Root() + "/none/x",
                      server.Url("/file")})
                .output,
            "-1\n");
  EXPECT_EQ(tree.Cmd({kGuid, "cmd_download_updatefile", folder + "/x", "file:///etc/hostname"})
                .output,
            "-1\n");
}

size_t Entries(const std::string& folder) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                           std::filesystem::directory_iterator()));
}

// Answers that never end, stall, redirect without end or away from http(s) end the download
// within its bounds (shortened here), and leave the destination and its folder as they were.
TEST(Download, HostileAnswersEndWithinTheBounds) {
  // The limit is taken from kLimit, 1048576 bytes, so /at-limit fits exactly and /over-limit is
  // one byte too long. /silent has to be ended by the low-speed bound, since it never sends a byte
  // that could reach the size limit.
  EnvVar times("VARDEL_CMD_TIMES", "connect_ms=2000,low_speed_s=1,max_bytes=" +
                                       std::to_string(DownloadServer::kLimit));
  CmdTree tree;
  DownloadServer server;
  const std::string folder = tree.Root() + "/dl";
  std::filesystem::create_directories(folder);
  const std::string target = folder + "/Vardel-update.run";
  const struct {
    const char* path;
    bool ok;
  } cases[] = {{"/endless", false}, {"/silent", false},  {"/loop", false},
               {"/to-ftp", false},  {"/at-limit", true}, {"/over-limit", false}};
  for (const auto& c : cases) {
    WriteFile(target, "old content");
    ProgramRun run = tree.Cmd({kGuid, "cmd_download_updatefile", target, server.Url(c.path)});
    EXPECT_EQ(run.output, c.ok ? "1\n" : "-1\n") << c.path;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to a mebibyte of content, as
    // EXPECT_EQ would.
    EXPECT_TRUE(ReadFile(target) ==
                (c.ok ? std::string(DownloadServer::kLimit, 'x') : "old content"))
        << c.path;
    EXPECT_EQ(Entries(folder), 1u) << c.path;
  }
  EXPECT_EQ(server.Loops(), 11);  // the first request and ten redirects
}

// A run killed in the middle leaves its part file; the next run takes it over, and removes it
// when it fails too.
TEST(Download, TheNextRunTakesOverWhatAKilledRunLeft) {
  CmdTree tree;
  DownloadServer server;
  const std::string folder = tree.Root() + "/dl";
  std::filesystem::create_directories(folder);
  const std::string target = folder + "/Vardel-update.run";
  const std::string part = target + ".part";
  auto killed_run = [&] {
    ChildProcess run({tree.CmdProgram(), kGuid, "cmd_download_updatefile", target,
                      server.Url("/trickle")},
                     tree.Env(), tree.Root() + "/out");
    ASSERT_TRUE(WaitFor(
        [&] {
          // The part file may not exist yet. In that case file_size sets the error and returns the
          // largest value, which is greater than 0, so the size test alone would pass too early.
          std::error_code error;
          return std::filesystem::file_size(part, error) > 0 && !error;
        },
        std::chrono::seconds(20)));
    // SIGKILL cannot be caught, so the program has no chance to tidy up. Waiting for its end makes
    // sure it no longer writes when the next run begins.
    run.Signal(SIGKILL);
    run.Wait(std::chrono::seconds(20));
    ASSERT_TRUE(std::filesystem::exists(part));
  };
  killed_run();
  EXPECT_EQ(tree.Cmd({kGuid, "cmd_download_updatefile", target, server.Url("/file")}).output,
            "1\n");
  // The part file holds the trickle answer, which repeats the payload's first 4096 bytes. Leftover
  // data kept in the result would show up as a difference.
  EXPECT_TRUE(ReadFile(target) == server.Payload());
  EXPECT_EQ(Entries(folder), 1u);

  killed_run();
  EXPECT_EQ(tree.Cmd({kGuid, "cmd_download_updatefile", target, server.Url("/missing")}).output,
            "-1\n");
  // The destination still holds the payload of the successful run before, and the failed run must
  // leave it so while removing the part file it inherited.
  EXPECT_TRUE(ReadFile(target) == server.Payload());
  EXPECT_EQ(Entries(folder), 1u);
}

// The download goes to a temporary file beside the destination first; a destination name near
// the file system's limit still gets one.
TEST(Download, NamesAtTheLengthLimit) {
  CmdTree tree;
  DownloadServer server;
  std::string han = "a";
  for (int i = 0; i < 84; ++i) han += "\u6570";  // 253 bytes
  // Lengths count in bytes, against the usual limit of 255 for one name: 243, 251 + 4 = 255, 1 +
  // 84 * 3 = 253, and 3 + 252 = 255. Adding ".part" fits only the first (248); the others would
  // reach 260, 258 and 260, so their temporary name must be made differently.
  const std::string names[] = {
      std::string(243, 'u'),
      std::string(251, 'u') + ".run",
      han,
      "\u6570" + std::string(252, 'u'),
  };
  for (size_t i = 0; i < std::size(names); ++i) {
    const std::string& name = names[i];
    SCOPED_TRACE(i);
    // A folder for each name, so the single entry counted below can only be this download.
    std::string folder = tree.Root() + "/dl" + std::to_string(i);
    std::filesystem::create_directories(folder);
    ProgramRun run =
        tree.Cmd({kGuid, "cmd_download_updatefile", folder + "/" + name, server.Url("/file")});
    EXPECT_EQ(run.output, "1\n");
    EXPECT_TRUE(ReadFile(folder + "/" + name) == server.Payload());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
  }
}

}  // namespace
