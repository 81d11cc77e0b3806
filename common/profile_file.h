// Lookups in the INI files the GUI keeps (its configuration file and the language files), for
// the programs that do not link the GUI: UTF-16 with a byte-order mark (either order), else
// UTF-8 with or without its mark. Section and key names match without regard to case, values
// are trimmed, the first entry of a name wins.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The value as UTF-8; nullopt when the file, the section or the key is missing.
std::optional<std::string> ReadProfileString(const std::string& path, std::string_view section,
                                             std::string_view key);
