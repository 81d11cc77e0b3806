// The user's shares as the service's database holds them, read directly and read-only, one
// record per folder. ShareRecord is also what the share windows hand to the request object.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "common/share_protocol.h"

// The mode of a record whose folder has public and private rows.
inline constexpr uint16_t kShareModeBoth = 2;

struct ShareRecord {
  std::string share_key;    // the public share code (shareKey)
  std::string path;         // the shared folder (sharePath)
  std::string description;  // shareDescri
  std::map<std::string, int> friends;  // accounts of the private share (value always 0)
  uint16_t mode = 0;                   // 0 public, 1 private, 2 both
  int time = 0xFFFF;                   // shareTime as a number
};

// Fills the list with the current user's shares, one record per folder in the byte order of
// the folder paths; leaves it empty when the database cannot be read.
void LoadShareList(std::list<ShareRecord>& shares);
// True when the current user has a share row for the record's folder, and also when the
// database cannot be read (the caller then refuses to share the folder again).
bool IsPathShared(const ShareRecord& record);

// Closes the process-wide connection (at program exit). The next reader opens the
// installation's "etc/Vardel.db" again.
void CloseShareDatabase();
