/*
 * Joins paths into one size-limited text and counts those kept and those left out.
 */
#include "service/gui_requests/folder_list.h"

FolderList BuildFolderList(const std::vector<std::string>& paths, size_t max_bytes) {
  FolderList list;
  for (const std::string& path : paths) {
    // The 2 is for "\r\n". After the first path that does not fit, shorter ones are dropped too,
    // so the text holds an unbroken start of the list.
    if (list.dropped == 0 && list.text.size() + path.size() + 2 <= max_bytes) {
      list.text += path;
      list.text += "\r\n";
      ++list.count;
    } else {
      ++list.dropped;
    }
  }
  return list;
}
