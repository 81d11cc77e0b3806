/*
 * Prepares folders and database rows in an installation tree, then runs the service there as a
 * child process and logs phones in to it. The constructor does the preparation, since the port and
 * the shares reach the service through the database. Start, Stop and Kill share service_, which is
 * set while a child is held, and a stopped tree can be started again on the same port and data.
 */
#include "tests/support/transfer_service_tree.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Makes an SQL string literal by doubling single quotes: it's becomes 'it''s'.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

}  // namespace

TransferServiceTree::TransferServiceTree() {
  // Resolving symbolic links first gives the database and the tests the same spelling of each
  // path.
  root_ = fs::canonical(tree_.Root()).string();
  fs::create_directories(Share());
  fs::create_directories(Outside());
  const char* defaults[] = {"def", "pic", "music", "video", "doc", "instant"};
  for (const char* d : defaults) fs::create_directories(Default(d));
  port_ = FreeTcpPort();
  tree_.Sql("UPDATE vd_conf SET localport = " + std::to_string(port_) + ", log_priority = 700;");
  tree_.Sql("INSERT INTO vd_user (email, psw) VALUES (" + Quote(kAccount) + ", " +
            Quote(kPassword) + ");");
  tree_.Sql("INSERT INTO vd_share (path) VALUES (" + Quote(Share()) + ");");
  tree_.Sql("INSERT INTO vd_defshare (def, def_pic, def_music, def_video, def_doc, def_instant) "
            "VALUES (" + Quote(Default("def")) + "," + Quote(Default("pic")) + "," +
            Quote(Default("music")) + "," + Quote(Default("video")) + "," + Quote(Default("doc")) +
            "," + Quote(Default("instant")) + ");");
}

TransferServiceTree::~TransferServiceTree() {
  // Runs before the members are destroyed, so the tree still exists while the service shuts down.
  if (service_) Stop();
}

std::string TransferServiceTree::Share(const std::string& rel) const {
  return root_ + "/share" + (rel.empty() ? "" : "/" + rel);
}

std::string TransferServiceTree::Outside(const std::string& rel) const {
  return root_ + "/outside" + (rel.empty() ? "" : "/" + rel);
}

std::string TransferServiceTree::Default(const std::string& name) const {
  return root_ + "/defaults/" + name;
}

std::string TransferServiceTree::Log() const { return ReadFile(tree_.LogFile()); }

bool TransferServiceTree::Start(const std::vector<std::string>& wrapper) {
  std::vector<std::string> argv = wrapper;
  argv.push_back(tree_.Program());
  // Count the start lines so a restart waits for its own.
  auto starts = [&] {
    std::string log = Log();
    size_t count = 0;
    for (size_t at = 0; (at = log.find("Start service successful!", at)) != std::string::npos; ++at)
      ++count;
    return count;
  };
  // Taken before the launch; a count taken later could already include the new line, and the wait
  // below would run out.
  size_t before = starts();
  std::vector<std::string> env = tree_.Env();
  env.insert(env.end(), env_.begin(), env_.end());
  service_ = std::make_unique<ChildProcess>(argv, env,
                                            root_ + "/service-out" + std::to_string(runs_++));
  // An early exit ends the wait too, so a failed start does not cost the full 20 seconds.
  if (!WaitFor([&] { return starts() > before || service_->Wait(0ms).has_value(); }, 20s))
    return false;
  if (service_->Wait(0ms).has_value()) return false;
  // Accepting starts right after the start line.
  return WaitFor([&] { return TcpClient(port_).Connected(); }, 10s);
}

void TransferServiceTree::Kill() {
  if (!service_) return;
  service_->Signal(SIGKILL);
  // Waiting for the exit keeps a following Start from meeting the old process on the same port.
  service_->Wait(20s);
  service_.reset();
}

bool TransferServiceTree::Stop() {
  if (!service_) return true;
  service_->Signal(SIGTERM);
  auto code = service_->Wait(20s);
  service_.reset();
  // A time-out leaves code empty and counts as failure, like a non-zero exit.
  return code && *code == 0;
}

std::unique_ptr<phone::PhoneTransferClient> TransferServiceTree::Phone() {
  auto client = std::make_unique<phone::PhoneTransferClient>(port_);
  if (!client->Connected()) return nullptr;
  auto result = client->DeviceLogin(kAccount, kPassword);
  if (!result || *result != 0) return nullptr;
  return client;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  // A xorshift generator, so equal seeds give equal bytes. Seed 0 starts at x = 1, which the three
  // steps turn into 0x42021, and the first byte is 0x21. The added 1 matters there, because
  // xorshift never leaves zero.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return bytes;
}

std::string Sha256Of(const std::string& path) {
  std::string output;
  RunProgram({"/usr/bin/sha256sum", path}, {}, &output);
  // sha256sum prints 64 hex digits before the file name.
  return output.substr(0, 64);
}
