// The login session this process runs in, as the number the service's program start expects.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

class LoginSession {
 public:
  virtual ~LoginSession() = default;
  // The numeric login session of this process; 0 when it is not known (the service then
  // starts nothing).
  virtual uint32_t ActiveSessionId() = 0;
};

// XDG_SESSION_ID when it is a number, else the kernel's audit session id.
std::unique_ptr<LoginSession> MakeLoginSession();

// A session number: 1 to 10 decimal digits, not 0 and below 4294967295 (the audit id of a
// process outside any login session).
std::optional<uint32_t> ParseSessionId(std::string_view text);
