// Carries the user's data from the old database file into the new one on an update: the
// account, the default folders, the shared folders and the share records. The old file is
// removed only when everything was carried.
#pragma once

#include <string>

// True when all was copied in one transaction on the new file and the old file was deleted.
// A missing, empty or unreadable old file, a missing new file, or the old file given again as
// the new one (under any name) changes nothing.
bool AdaptDatabase(const std::string& old_file, const std::string& new_file);
