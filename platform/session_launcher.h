// Starting a program in a user's login session: the GUI that the service starts when the GUI
// asks for it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class SessionLauncher {
 public:
  virtual ~SessionLauncher() = default;
  // Starts the program file program (an absolute path, run as it stands, never through a
  // shell) with the argument vector argv (argv[0] included) in the login session session, as
  // that session's user and with the session's desktop environment. The program runs on by
  // itself. true when it was started; otherwise error says why.
  virtual bool Launch(uint32_t session, const std::string& program,
                      const std::vector<std::string>& argv, std::string& error) = 0;
};

// Through logind (sd-login) and the session's own processes.
std::unique_ptr<SessionLauncher> MakeSessionLauncher();

// The pieces of the logind launcher.

// What a desktop program needs to reach its session.
inline constexpr const char* kSessionVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                                                    "DBUS_SESSION_BUS_ADDRESS"};

struct SessionTarget {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<std::string> env;  // the whole environment of the program, "NAME=value"
};

// The user of a logind session and the environment a program started there gets: this
// process's environment with the user's HOME, USER, LOGNAME and SHELL and the session's four
// variables above (each left out when the session has none). nullopt, with error set, when
// logind does not know the session, or when the session belongs to another user and this
// process is not root.
std::optional<SessionTarget> FindSessionTarget(uint32_t session, std::string& error);

// Starts program with exactly argv and env, detached: in a process session of its own, adopted
// by init, standard streams on /dev/null, default signal handling, no descriptor of this
// process but 0-2. As uid and gid (with that user's groups) when they differ from this
// process's, which only root may do. 0 once the program has been executed, or the errno of the
// step that failed.
int SpawnDetached(const std::string& program, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env, uid_t uid, gid_t gid);
