// "cmd_add_icon": the data folder as the "My Vardel" place of the file managers.
#pragma once

#include <string>

// Strips one leading and one trailing double quote from each argument; an argument empty
// before or after fails. True when the registration ran to its end.
bool AddNamespaceFolder(std::string target, std::string icon);

// The display name: UI/DIRVER_NAME of the language file of the system's language, in the
// installation's configuration folder.
std::string NamespaceLabel();
