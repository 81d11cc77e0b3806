// The files of one upload of target P: the hidden partial file P + "vardel.rename" that the
// data is appended to, and the journal P + "vardel.renametmp" (288 bytes: P NUL-padded to 255
// bytes, then the fingerprint as 32 hex digits and a NUL) that lets an interrupted upload of
// the same file resume.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr const char* kPartialSuffix = "vardel.rename";
inline constexpr const char* kJournalSuffix = "vardel.renametmp";
inline constexpr size_t kJournalSize = 288;
inline constexpr size_t kJournalPathSize = 255;

struct Upload {
  // From the announcement.
  uint64_t size = 0;
  std::array<uint8_t, 16> fingerprint{};
  std::string path;  // P, local form
  // Set by CreateUploadJournal and GetUploadOffset.
  std::string partial;
  std::string journal;
  std::string hex;
  bool journal_new = false;
  bool journal_valid = false;
  bool complete = false;  // P is already there with this size and fingerprint
};

// Names the partial file and the journal and writes a new journal when none can be read.
void CreateUploadJournal(Upload& upload);
// Writes (or replaces) the journal of P for this fingerprint; none is left when that fails.
void WriteUploadJournal(const std::string& path, const std::string& hex);
// Where the phone continues: the size when P is already complete, the partial file's size when
// the journal matches, else 0.
uint64_t GetUploadOffset(Upload& upload);
// True when the journal is readable, 288 bytes long, and names P and the fingerprint.
bool ReadUploadJournal(const Upload& upload);
// The hex fingerprint of P when it is a file of the announced size; "" otherwise.
std::string GetExistingFileMd5(const Upload& upload);
// Moves the partial file to P, or to the first free P.(N).ext when P is taken; a moved empty
// file under such a name is removed. The final name, or nullopt when the move failed (the
// partial file then stays).
std::optional<std::string> FinishUpload(const std::string& partial, const std::string& path);
// Removes the journal of P.
void FinishUploadFile(const std::string& path);

// An upload that becomes final carries a mark (an extended attribute of the file) until its
// transfer-log row is committed: the row is queued, and a service that dies before the commit
// would otherwise leave a final file without its row. The announcement that finds the file
// complete writes the missing row. Without extended attributes (some file systems) nothing is
// marked. The file is never followed through a symlink.
bool MarkRowPending(const std::string& file);
bool IsRowPending(const std::string& file);
void ClearRowPending(const std::string& file);

std::string HexFingerprint(const std::array<uint8_t, 16>& digest);
