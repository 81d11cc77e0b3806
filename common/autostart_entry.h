// Start at logon: the desktop's autostart entry of the GUI ("Vardel.desktop" in the user's
// XDG autostart folder), which starts the program with "autostartup".
#pragma once

#include <string>

// $XDG_CONFIG_HOME/autostart/Vardel.desktop, or ~/.config/autostart/Vardel.desktop.
std::string AutostartEntryPath();
bool HasAutostartEntry();
// The whole entry for a program path; empty for a path that cannot go on the Exec line.
std::string AutostartEntryText(const std::string& program);
// Written through a temporary file and a rename, so a reader never sees half an entry.
bool WriteAutostartEntry(const std::string& program);
// True when no entry is left.
bool RemoveAutostartEntry();
