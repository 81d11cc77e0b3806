/*
 * Works out where an interrupted upload continues and turns its partial file into the final one.
 * CreateUploadJournal must run first, as GetUploadOffset relies on the names, hex and journal_new
 * it sets. GetUploadOffset in turn sets journal_valid, by which the caller keeps or truncates the
 * partial file. At the end FinishUpload renames the partial file, and the pending-row mark, an
 * attribute of the file itself, goes along.
 */
#include "service/transfer/upload_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/file_util.h"
#include "common/md5.h"
#include "common/wire.h"
#include "service/log/clog.h"
#include "service/transfer/trans_session.h"

namespace {

std::optional<int64_t> FileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_size;
}

// The journal and the partial file are never followed through a symlink.
constexpr int kNoFollow = O_NOFOLLOW | O_CLOEXEC;

// path with text inserted before the extension of its last name component.
std::string InsertBeforeExtension(const std::string& path, const std::string& text) {
  // "/s/pic.jpg" with "(1)" gives "/s/pic(1).jpg"; in "/a.b/file" the dot lies before the last
  // slash, so the text goes to the end: "/a.b/file(1)".
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + text;
  return path.substr(0, dot) + text + path.substr(dot);
}

constexpr const char* kRowPendingName = "user.vardel.logrow";

}  // namespace

bool MarkRowPending(const std::string& file) {
  return lsetxattr(file.c_str(), kRowPendingName, "0", 1, 0) == 0;
}

bool IsRowPending(const std::string& file) {
  // Size 0 asks only for the attribute's length: its presence is the mark, its value does not
  // matter. A file system without attributes fails here and reads as unmarked.
  return lgetxattr(file.c_str(), kRowPendingName, nullptr, 0) >= 0;
}

void ClearRowPending(const std::string& file) { lremovexattr(file.c_str(), kRowPendingName); }

std::string HexFingerprint(const std::array<uint8_t, 16>& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : digest) {
    // High half first: 0x3c gives '3', then 'c'.
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

void CreateUploadJournal(Upload& upload) {
  upload.partial = upload.path + kPartialSuffix;
  upload.journal = upload.path + kJournalSuffix;
  upload.hex = HexFingerprint(upload.fingerprint);
  std::printf("===File:%s,crc:%s===\n", upload.partial.c_str(), upload.hex.c_str());
  // The journal is only opened, not compared. One with another fingerprint stays until
  // GetUploadOffset finds the mismatch and the caller rewrites it.
  UniqueFd existing(open(upload.journal.c_str(), O_RDONLY | kNoFollow));
  if (existing) {
    upload.journal_new = false;
    return;
  }
  upload.journal_new = true;
  WriteUploadJournal(upload.path, upload.hex);
}

void WriteUploadJournal(const std::string& path, const std::string& hex) {
  const std::string journal = path + kJournalSuffix;
  uint8_t record[kJournalSize] = {};
  PutText(record, kJournalPathSize, path);
  PutText(record + kJournalPathSize, kJournalSize - kJournalPathSize, hex);
  UniqueFd out(open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | kNoFollow, 0644));
  bool written = out && WriteAll(out.Get(), record, sizeof record);
  // Closing can report a write error that came late, so its result counts as well.
  if (out.Reset() != 0) written = false;
  if (!written) {
    // Without a journal the upload still works; it just cannot resume.
    VLOG_ERROR(kTagIntranet, "write journal %s error.", journal.c_str());
    RemoveFileIfExists(journal);
  }
}

bool ReadUploadJournal(const Upload& upload) {
  UniqueFd in(open(upload.journal.c_str(), O_RDONLY | kNoFollow));
  struct stat st;
  // The exact size rules out a record cut short by an interrupted write.
  if (!in || fstat(in.Get(), &st) != 0 || st.st_size != static_cast<off_t>(kJournalSize))
    return false;
  uint8_t record[kJournalSize];
  if (!ReadAll(in.Get(), record, sizeof record)) return false;
  return GetText(record, kJournalPathSize) == upload.path &&
         GetText(record + kJournalPathSize, kJournalSize - kJournalPathSize) == upload.hex;
}

std::string GetExistingFileMd5(const Upload& upload) {
  std::optional<int64_t> size = FileSize(upload.path);
  // The size test spares hashing a file that cannot match; the empty result never equals the 32
  // digits of upload.hex.
  if (!size || static_cast<uint64_t>(*size) != upload.size) return {};
  Md5State state = MD5File(upload.path);
  return MD5HexDigest(state);
}

uint64_t GetUploadOffset(Upload& upload) {
  upload.journal_valid = false;
  upload.complete = false;
  if (CheckPathExists(upload.path) == 0 && GetExistingFileMd5(upload) == upload.hex) {
    // Set although no journal is left, so that the caller does not treat this as a restart and
    // write a new one.
    upload.journal_valid = true;
    upload.complete = true;
    FinishUploadFile(upload.path);
    return upload.size;
  }
  // A journal written just now would match by itself, and a leftover partial file of unknown
  // content would pass as resumable.
  if (upload.journal_new) return 0;
  if (!ReadUploadJournal(upload)) return 0;
  int64_t kept = 0;
  {
    UniqueFd partial(open(upload.partial.c_str(), O_RDONLY | kNoFollow));
    struct stat st;
    if (partial && fstat(partial.Get(), &st) == 0) kept = st.st_size;
  }
  // More bytes than the whole file cannot be a part of it: start afresh.
  if (static_cast<uint64_t>(kept) > upload.size) return 0;
  // With size 1000, a partial file of 400 bytes continues at 400, and a missing one at 0; one of
  // 1200 was turned away above, with journal_valid still false, so the caller truncates it.
  upload.journal_valid = true;
  return static_cast<uint64_t>(kept);
}

std::optional<std::string> FinishUpload(const std::string& partial, const std::string& path) {
  // Only the last name component's extension counts: a "." in a folder name is no extension.
  std::string final_name = MakeUniquePath(path);
  if (CheckPathExists(partial) == 0 && RenameFileIfExists(partial, final_name) != 0) {
    VLOG_ERROR(kTagIntranet, "rename %s to %s error %d.", partial.c_str(), final_name.c_str(),
               errno);
    return std::nullopt;
  }
  if (final_name != path) {
    // When the phone announces a file that is already complete, the partial file stays empty and
    // lands under a numbered name; removing it leaves no empty duplicate. An empty file under its
    // own name is kept.
    std::optional<int64_t> size = FileSize(final_name);
    if (size && *size == 0) RemoveFileIfExists(final_name);
  }
  return final_name;
}

void FinishUploadFile(const std::string& path) {
  size_t at = path.find(kPartialSuffix);
  if (at == std::string::npos) {
    RemoveFileIfExists(path + kJournalSuffix);
    return;
  }
  // A target whose own name holds the partial suffix would stay hidden (and be swept away as a
  // leftover); it goes to the name before the suffix instead.
  std::string target = path.substr(0, at);
  std::string chosen = target;
  // Each try starts from target, not from the last choice, so numbers do not pile up: a.jpg,
  // a(1).jpg, a(2).jpg.
  for (int n = 1; CheckPathExists(chosen) == 0; ++n)
    chosen = InsertBeforeExtension(target, "(" + std::to_string(n) + ")");
  int rc = RenameFileIfExists(path, chosen);
  std::printf("===rename Code: %d, %s -> %s ===\n", rc, path.c_str(), chosen.c_str());
  if (rc == 0) {
    std::optional<int64_t> size = FileSize(chosen);
    if (size && *size == 0) RemoveFileIfExists(chosen);
  }
  RemoveFileIfExists(path + "tmp");
}
