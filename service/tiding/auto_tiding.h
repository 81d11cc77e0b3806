// Photo sorting: the pictures of the default picture folder move into sub-folders named by
// their EXIF capture date (year-month-day), once a pass while the user's switch is on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/tiding/exif_reader.h"

// The sorting task: a pass every tiding period until the stop flag is set.
void StartAutoTiding();

// One pass of the task: sorts the default picture folder when the switch is "1". -1 when the
// switch cannot be read (the task then ends), else 0.
int TidingPass();
// Sorts the listed files of folder. Hidden names and partial uploads, anything but a regular
// file, and files modified within g_ServiceTimes.tiding_settle are left where they are.
void TidingFolderByDate(const std::string& folder, const std::vector<std::string>& names);
// 0 when path is a JPEG file with an EXIF block, -1 otherwise.
int GetPictureDate(const std::string& path, ExifInfo& info);
// Moves the picture into the folder of its capture date beside it; 0 or -1. Only a real folder
// of that name is moved into: a link or a file in its place leaves the picture where it is.
// The move never writes over a file: a taken name is replaced by a free variant, unless the
// file there holds the same bytes, in which case only the picture is removed.
int MoveFileToDateFolder(const std::string& path, const ExifInfo& info);
// "YYYY-MM-DD" for a capture date-time that begins "YYYY:MM:DD" (then the end or a blank),
// with a month 1-12 and a day 1-31; nothing for any other text.
std::optional<std::string> DateFolderName(const std::string& date_time);
