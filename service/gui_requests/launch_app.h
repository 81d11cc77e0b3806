// Starting the GUI program in the user's login session when the GUI asks for it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/session_launcher.h"

inline constexpr const char* kGuiProgramName = "Vardel";

// The layer that starts programs (logind unless replaced; tests put in a fake).
void SetSessionLauncher(std::shared_ptr<SessionLauncher> launcher);

// The only command lines the service runs: the full path of the GUI program in the service's
// program folder and in its installation folder.
std::vector<std::string> AllowedGuiPrograms();

// body: u32 session id (network order), then the command line. Starts the GUI program in that
// session, with no argument, when the command line names it exactly; session 0 and any other
// command line start nothing. true when it was started.
bool LaunchAppIntoDifferentSession(std::span<const uint8_t> body);
