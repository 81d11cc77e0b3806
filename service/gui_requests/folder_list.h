// The folder list text of the GUI and share replies: every path followed by "\r\n", no
// terminating NUL.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct FolderList {
  std::string text;
  size_t count = 0;    // paths in text
  size_t dropped = 0;  // paths left out because the text would not fit
};

// The paths in order, as many whole ones as fit into max_bytes: the frame's 16-bit length
// bounds a reply, and a path sent in part would name another folder.
FolderList BuildFolderList(const std::vector<std::string>& paths, size_t max_bytes);
