/*
 * Manages the desktop entry that starts the GUI at logon. The environment gives its path, the
 * program path gives its text, and the file's presence is the whole setting. Nothing is cached, so
 * each call works out the path anew.
 */
#include "common/autostart_entry.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "common/xml_splice.h"

namespace {

std::string ConfigFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative value is ignored, as the XDG rules ask, and the home folder is used instead.
  if (config != nullptr && config[0] == '/') return config;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.config";
}

}  // namespace

std::string AutostartEntryPath() { return ConfigFolder() + "/autostart/Vardel.desktop"; }

bool HasAutostartEntry() {
  std::error_code ec;
  return std::filesystem::exists(AutostartEntryPath(), ec);
}

std::string AutostartEntryText(const std::string& program) {
  if (program.empty() || program[0] != '/' ||
      program.find_first_of("\n\r") != std::string::npos)
    return {};
  // Inside the Exec line's double quotes '"', '`', '$' and '\' take a backslash, and the value
  // itself doubles every backslash; '%' starts a field code and is doubled.
  std::string quoted;
  // Two layers of unescaping must give the path back: /a$b is written as /a\\$b, which the value's
  // own unescaping turns into /a\$b and the unquoting into /a$b. One backslash becomes four.
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '\\') quoted += "\\\\\\";
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vardel\n"
         "Exec=\"" + quoted + "\" autostartup\n"
         "Icon=vardel\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool WriteAutostartEntry(const std::string& program) {
  const std::string text = AutostartEntryText(program);
  if (text.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(AutostartEntryPath()).parent_path(),
                                      ec);
  return WriteFileAtomically(AutostartEntryPath(), text, 0644);
}

bool RemoveAutostartEntry() {
  // ENOENT counts as success, since the goal is that no entry is left.
  return ::unlink(AutostartEntryPath().c_str()) == 0 || errno == ENOENT;
}
