// A temporary installation tree for one test: bin/VardelClient (a copy of the built program),
// etc/Vardel.db made by scripts/make-db, log/. HOME and XDG_* of started programs point into it.
#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

class InstallTree {
 public:
  InstallTree();
  const std::string& Root() const { return dir_.Path(); }
  std::string Bin() const { return dir_ / "bin"; }
  std::string Program() const { return dir_ / "bin/VardelClient"; }
  std::string Db() const { return dir_ / "etc/Vardel.db"; }
  std::string LogFile() const { return dir_ / "log/Log.txt"; }
  // The HTTP file server's port, a free one chosen for this tree.
  int HttpPort() const { return http_port_; }
  // Runs SQL on the tree's database (aborts the test on an error).
  void Sql(const std::string& sql) const;
  // The environment for programs started in this tree.
  std::vector<std::string> Env() const;

 private:
  TempDir dir_;
  int http_port_ = 0;
};

// Runs SQL on a database file (fails the test on an error).
void ExecSql(const std::string& db_path, const std::string& sql);

// A TCP port that was free a moment ago (on every address).
int FreeTcpPort();
