// Copying a whole folder tree for a move of the data folder: every write checked, each file's
// size compared with its source, cancellable between chunks, and undone when it fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// Shared between the copying thread and whoever shows the progress.
struct FolderCopyProgress {
  std::atomic<uint64_t> total_bytes{0};  // known once the source was listed
  std::atomic<uint64_t> done_bytes{0};
  std::atomic<bool> cancel{false};       // set by the user; the copy ends at the next chunk
};

enum class FolderCopyResult { kDone, kCancelled, kFailed };

// Copies the contents of from into to (made with its parents when missing): folders, regular
// files with their modes and times, and symbolic links as links. Anything else in the source,
// or a name that already exists in the target as a file or link, fails the copy: nothing is
// overwritten. A copy that fails or is cancelled removes everything it made, to included when
// it made it; the source is never changed.
FolderCopyResult CopyFolderContents(const std::string& from, const std::string& to,
                                    FolderCopyProgress& progress);

// Moves a folder to the user's trash (QFile::moveToTrash). False, with the folder left where it
// is, when the home trash cannot be made or used: Qt would then put the folder into the
// current working folder and still report success.
bool MoveFolderToTrash(const std::string& folder);
