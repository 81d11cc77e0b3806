// The requests of the device session, each a one-shot request carrying this device's id.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>

enum : int {
  kResultLogOnRefused = 4100,
  kResultServerUnreachable = 4122,
  kResultNoAccount = 4127,
  kResultNoServerChosen = 4132,
};

inline constexpr uint16_t kWebHostPort = 15000;

// Logs the stored account on: the reply's result code (0 = logged on, 4100 = refused), 4122
// when the request could not be made, 4127 when no account is stored, 273 when memory runs out.
int LogOn(const std::string& host, uint16_t port);
int LogOn(const sockaddr_in& address);  // the heartbeat's form, to an address resolved before
// The reply's result code, -1 when the request could not be made, 4127 without an account,
// 273 when memory runs out.
int LogOut(const std::string& host, uint16_t port);
// Reports this PC's addresses to the current server: the reply's result code, 4122, -1 (no
// host name) or 273.
int SetSVInfo();
// The heartbeat's form: the host name it read once, the address it resolved.
int SetSVInfo(const std::string& host_name, const sockaddr_in& address);
// Reports the power-on to the product's web host (the webhost setting, port 15000). Nothing is
// sent while the setting is empty.
void SetPowerOnInfo();
// A new device id from the current server, or "".
std::string ReqNewUuid();

// This PC's host name (at most 63 characters) in UTF-8 unless the default encoding is "en";
// nullopt when the system does not give it.
std::optional<std::string> ReadPcHostName();
// The webhost setting, at most 31 characters; "" when unset.
std::string ReadWebHost();
