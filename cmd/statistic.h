// "cmd_send_statistic" and "cmd_download_updatefile": the installer's talk with the product's
// web server.
#pragma once

#include <optional>
#include <string>

// An installation event; absent values take their defaults (empty user name and description,
// this installation's version, device id and system name).
struct StatisticRequest {
  int op_type = 0;
  std::optional<std::string> description;
  std::optional<std::string> user_name;
  std::optional<std::string> version;
  std::optional<std::string> device_id;
  std::optional<std::string> system_name;
};

// The form "username=&version=&opttype=&uuid=&system=&desc=", each value percent-encoded.
std::string StatisticBody(const StatisticRequest& request);
// True when the form was posted and a reply read (whatever its status). Nothing is sent
// without the web host setting ("WebHost" of the GUI's configuration file).
bool SendStatistic(const StatisticRequest& request);

// Downloads url (http or https only, redirects likewise, at most 10) into destination with the
// GUI downloader's connect and low-speed time-outs and at most 512 MiB: through destination +
// ".part", renamed into place only when the transfer ended with status 200 and the length the
// server announced. On failure the destination stays as it was and the part file is removed;
// one left by a killed run is taken over by the next.
bool DownloadUpdateFile(const std::string& destination, const std::string& url);

// Defaults, from the tool's own folder and the system.
std::string GetExeDirectory();
std::string GetClientVersion();   // this build's version when the GUI program is installed
std::string GetStatisticUuid();   // ".uuid" up to its end or its first NUL
std::string GetSystemName();      // the distribution's name, else "Unknown"
