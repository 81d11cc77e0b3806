// A VardelClient for transfer tests, run in its own installation tree with a shared folder, the
// default folders and a stored account, so a phone stand-in can log in at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/install_tree.h"
#include "tests/support/phone_transfer_client.h"

class TransferServiceTree {
 public:
  static constexpr const char* kAccount = "me@example.com";
  static constexpr const char* kPassword = "secret";

  TransferServiceTree();
  ~TransferServiceTree();

  InstallTree& Tree() { return tree_; }
  // Canonical folders inside the tree: share/ (in vd_share), outside/ (not shared), and the
  // default folders defaults/{def,pic,music,video,doc,instant}.
  std::string Share(const std::string& rel = "") const;
  std::string Outside(const std::string& rel = "") const;
  std::string Default(const std::string& name) const;
  std::string Root() const { return root_; }
  int Port() const { return port_; }
  int HttpPort() const { return tree_.HttpPort(); }
  // An environment entry (e.g. "VARDEL_TIMES=...") for the next starts.
  void AddEnv(const std::string& entry) { env_.push_back(entry); }

  // Starts the service, optionally behind a wrapper command (e.g. unshare); waits for it to
  // serve. False when it did not start.
  bool Start(const std::vector<std::string>& wrapper = {});
  void Kill();        // SIGKILL, no clean-up
  bool Stop();        // SIGTERM, exit 0
  std::string Log() const;
  // The running service's process id; -1 when none runs.
  pid_t Pid() const { return service_ ? service_->Pid() : -1; }

  // A connected phone that passed device login; nullptr when either failed.
  std::unique_ptr<phone::PhoneTransferClient> Phone();

 private:
  InstallTree tree_;
  std::string root_;
  int port_ = 0;
  int runs_ = 0;
  std::vector<std::string> env_;
  std::unique_ptr<ChildProcess> service_;
};

// Helpers for test files.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed);
std::string Sha256Of(const std::string& path);  // through sha256sum
