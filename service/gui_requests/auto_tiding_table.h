// The photo-sorting switch: the table AutoTiding with its one row ("TidingByDate", "0" or "1").
// The GUI reads and sets the switch; the sorting task creates the table and reads it.
#pragma once

#include <string>

inline constexpr const char* kTidingByDate = "TidingByDate";

// Creates the table with its row ("TidingByDate", "0") when it is missing; 0, or -1 after a
// database error.
int CreateAutoTidingTable();
// Sets the status of name; 0 or -1.
int SetTidingStatusByType(const std::string& name, const std::string& status);
// Reads the status of name: "0" without a row, "" for a NULL status; 0 or -1.
int GetTidingStatusByType(const std::string& name, std::string& status);
