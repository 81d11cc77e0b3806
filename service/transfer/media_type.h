// Which files count as audio or video, by extension, and the media scan of a folder entry.
#pragma once

#include <string>

#include "service/db/shared_path.h"

enum : int { kMediaAudio = 0, kMediaVideo = 1 };

// 0 when the name's extension (from its last ".") is in the table of media_type, ignoring
// letter case; 1 otherwise, also for a media type other than audio and video.
int IsMediaType(const std::string& name, int media_type);

// 0 when entry (of folder) is a media file of that type, or a folder holding one within depth
// levels; 1 otherwise. With depth 2 a folder is a hit when it holds a matching file directly or
// any sub-folder.
int ScanMediaFiles(const std::string& folder, const FolderEntry& entry, int media_type, int depth);
