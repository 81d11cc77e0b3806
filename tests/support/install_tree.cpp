/*
 * Builds a throwaway installation with its own program copy, database, home and HTTP port, so that
 * tests can run the service apart from the user's files. The constructor must create the database
 * before Sql can set the port in it.
 */
#include "tests/support/install_tree.h"

#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

InstallTree::InstallTree() {
  namespace fs = std::filesystem;
  fs::create_directories(dir_ / "bin");
  fs::create_directories(dir_ / "log");
  fs::create_directories(dir_ / "home/run");
  // The XDG rules want the runtime directory to be accessible to its owner alone.
  fs::permissions(dir_ / "home/run", fs::perms::owner_all);
  fs::copy_file(VARDEL_BUILD_DIR "/service/VardelClient", Program());
  std::string cmd = std::string(VARDEL_SOURCE_DIR "/scripts/make-db '") + Db() + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make-db failed");
  http_port_ = FreeTcpPort();
  Sql("UPDATE vd_conf SET httpport = " + std::to_string(http_port_) + ";");
}

void InstallTree::Sql(const std::string& sql) const { ExecSql(Db(), sql); }

void ExecSql(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 60000);
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // The message is copied and the handle closed before the assertion, because a failing ASSERT
  // returns at once. It returns from this function only; the caller carries on.
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << message;
}

std::vector<std::string> InstallTree::Env() const {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // Each inherited XDG_ variable goes, not just the two set below, so none can point back into
    // the real home.
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("HOME=" + dir_ / "home");
  env.push_back("XDG_CONFIG_HOME=" + dir_ / "home/.config");
  env.push_back("XDG_RUNTIME_DIR=" + dir_ / "home/run");
  return env;
}

// Picked below the kernel's range for automatic ports (32768 and up), so a client socket of
// another test cannot take it between the pick and the bind; parallel tests pick at random.
int FreeTcpPort() {
  static std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(getpid()));
  std::uniform_int_distribution<int> range(20000, 32000);
  for (;;) {
    int port = range(pick);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (free) return port;
  }
}
