// A folder's listing made the way the service made it while it read a folder twice and looked
// at every entry three times: the sub-folders (ListSubFolders), then the files
// (ListFolderFiles without hidden ones), then each entry's status read again by its path, an
// entry whose status could not be read left out. Tests hold the service's listings against it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/str_util.h"

struct ReferenceEntry {
  int type = 0;  // 0 folder, 1 file
  int64_t size = 0;
  std::string time;  // "%Y-%m-%d %H:%M:%S", local
  std::string name;
  bool operator==(const ReferenceEntry&) const = default;
};

inline std::vector<ReferenceEntry> ReferenceListing(const std::string& folder) {
  std::vector<ReferenceEntry> entries;
  std::vector<std::string> names;
  auto add = [&](int type) {
    for (const std::string& name : names) {
      struct stat st;
      if (stat((folder + "/" + name).c_str(), &st) != 0) continue;
      entries.push_back({type, type == 0 ? 0 : static_cast<int64_t>(st.st_size),
                         TimeToString(st.st_mtime), name});
    }
  };
  ListSubFolders(folder, names);
  add(0);
  ListFolderFiles(folder, false, names);
  add(1);
  return entries;
}

// The line a phone reads for entry, names unchanged (default encoding "en").
inline std::string ReferenceLine(const ReferenceEntry& entry) {
  return entry.time + "\t" + std::to_string(entry.type) + "\t" + std::to_string(entry.size) +
         "\t" + entry.name + "\r\n";
}
