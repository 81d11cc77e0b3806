// The share records: one vd_share_file row per share and receiver (a public share is one row,
// a private share one row per friend). Paths and names are stored as UTF-8 text; every value
// reaches SQL as a bound parameter, under the database mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/share_protocol.h"

inline constexpr int kShareFileColumns = 8;

// What a share request asks for, with its path resolved to UTF-8.
struct ShareRequestHead {
  uint16_t mode = 0;
  uint32_t time = 0;
  std::string path;
  std::string description;
};

// Creates vd_share_file when it is missing and makes it anew when it has fewer than 8 columns
// (a WARNING tells how many rows that lost). 0, or -1 when the table could not be read or made
// anew.
int Share_CreateShareTable();

// 0 when a row of that path, mode and account (shareFrom) exists; -1 otherwise, also when the
// table is missing or cannot be read.
int Share_HasRecord(const std::string& path, const std::string& account, uint16_t mode);

// Private: deletes the private rows of path for each friend; public: the public rows of path.
// 0, or -1 after a database error.
int Share_DelRecord(const std::string& path, uint16_t mode, const std::vector<std::string>& friends);

// Public: one row with the key in upper case; private: one row per friend. Dated today. 0, or
// -1 after a database error (nothing is stored then).
int Share_InsertRecord(const ShareRequestHead& head, const std::string& key,
                       const std::vector<std::string>& friends, const std::string& account);

struct SameShare {
  bool failed = false;                   // a database error: nothing is known
  bool exists = false;                   // public: the folder is shared publicly already
  std::string key;                       // public: its stored key
  std::vector<std::string> new_friends;  // private: the friends without a row yet
};
// Which part of a share request exists already. Rows that exist are dated today.
SameShare Share_IsTheSameShare(const ShareRequestHead& head,
                               const std::vector<std::string>& friends, const std::string& account);

// The paths shared by account: public ones under key, or private ones to a friend, in table
// order.
std::vector<std::string> Share_GetShareList(uint16_t mode, const std::string& key_or_friend,
                                            const std::string& account);

// Mode 2: every row; else the rows of that mode shared by account; in table order.
std::vector<ShareFileInfo> Share_GetAllShareList(uint16_t mode, const std::string& account);
