#include "service/transfer/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/file_util.h"
#include "common/frame.h"
#include "common/wire.h"
#include "service/device/peer_login.h"
#include "service/log/clog.h"
#include "service/transfer/download.h"
#include "service/db/shared_path.h"
#include "service/transfer/phone_path.h"
#include "service/transfer/trans_log.h"
#include "service/transfer/trans_session.h"
#include "service/transfer/upload_journal.h"

namespace {

// Size, unused u32, fingerprint, byte 24 and the path (25-279); the 100 bytes after them are not
// read and may be left out.
constexpr size_t kAnnounceSize = 280;
constexpr size_t kDataHeaderRest = 12;  // data packet header bytes after the MsgHeader

std::string Cut(const std::string& text, size_t max) { return text.substr(0, max); }

// The nearest folder of path that exists, and it passes the share test; so a folder that is
// still to be made lies at or below a share before anything is made.
int CheckFolderToMake(const std::string& folder) {
  std::string existing = folder;
  while (!existing.empty() && CheckPathExists(existing) != 0) existing = GetParentPath(existing);
  const std::string root(1, '/');
  return CheckSharedPath(existing.empty() ? root : existing) == 0 ? 0 : kPathNotShared;
}

bool IsRelayLink(const Link& link) { return link.kind == LinkKind::kRelay; }

// The session whose data waits in the receive buffer of this thread's connection: frames that
// come together are written from where they were read, so that data must be out before the
// run of frames ends and the buffer is read into again. Whatever a frame ending a run does
// (dropped as malformed, its session gone), the run's held data is written when it returns.
thread_local SessionPtr t_held;

void FlushHeld() {
  SessionPtr held = std::move(t_held);
  std::lock_guard lock(held->mutex);
  if (held->FlushData()) return;
  VLOG_AS("UpLoadFile", kTagIntranet, kLogError, "write file %s error %d.",
          held->partial_path.c_str(), errno);
  // Later data would leave a gap: it is dropped, and the journal keeps what was written.
  held->file.Reset();
}

struct RunEnd {
  bool continued;
  ~RunEnd() {
    if (!continued && t_held) FlushHeld();
  }
};

int RefuseTakenId(uint32_t id, std::vector<uint8_t>& reply) {
  VLOG_AS("ReqUpLoadFile", kTagIntranet, kLogError, "session id %u is used by another phone.", id);
  reply = UploadErrorReply(id, kResultIdTaken);
  return kResultIdTaken;
}

// Closes the upload's file; a whole finished upload becomes its final file, anything else stays
// for a resume.
void EndUpload(TransSession& session, bool finished) {
  int closed = session.CloseFile();
  const std::string& partial = session.partial_path;
  const std::string& path = session.path;
  if (!finished) {
    if (CheckPathExists(path + kJournalSuffix) != 0) RemoveFileIfExists(partial);
    return;
  }
  struct stat st;
  int64_t kept = stat(partial.c_str(), &st) == 0 ? st.st_size : -1;
  bool whole = closed == 0 && (static_cast<uint64_t>(kept) == session.size ||
                               (session.complete_at_start && kept == 0));
  if (kept < 0 || !whole) {
    // Only a whole file becomes final; the rest waits for a resume.
    VLOG_AS("OverUpLoadFile", kTagIntranet, kLogError,
            "upload file %s not complete: %lld of %llu bytes.", path.c_str(),
            static_cast<long long>(kept), static_cast<unsigned long long>(session.size));
    return;
  }
  // The file becomes final marked until its queued log row is committed, so the row is
  // written even when the service ends before that (the next announcement of the file finds
  // the mark).
  const bool marked = kept > 0 && MarkRowPending(partial);
  // The journal goes before the final file appears: a phone that sees its upload done may send
  // the same path again at once, and must not meet the old journal.
  RemoveFileIfExists(path + kJournalSuffix);
  std::optional<std::string> final_name = FinishUpload(partial, path);
  if (!final_name) {
    // The partial file stays; so does its resume.
    if (marked) ClearRowPending(partial);
    WriteUploadJournal(path, session.fingerprint);
    return;
  }
  int64_t size = stat(final_name->c_str(), &st) == 0 ? st.st_size : 0;
  std::function<void()> unmark;
  if (marked) unmark = [file = *final_name] { ClearRowPending(file); };
  WriteTranLog(*final_name, TransType::kUpload, size, std::move(unmark));
  FinishUploadFile(path);
}

}  // namespace

std::vector<uint8_t> UploadErrorReply(uint32_t id, int code) {
  std::vector<uint8_t> reply(266, 0);
  EncodeMsgHeader({266, OPCODE_RES_UPLOAD_ERROR, id}, reply.data());
  PutU16(reply.data() + 8, static_cast<uint16_t>(code));
  reply[10] = '0';
  return reply;
}

int ReqUpLoadFile(const Request& request, std::vector<uint8_t>& reply) {
  if (!PassDeviceLoginGate(request)) return kResultNoDeviceLogin;
  if (request.body.size() < kAnnounceSize) {
    VLOG_ERROR(kTagIntranet, "Input msg buffer pointer is null.");
    return kResultNoBody;
  }
  const uint32_t id = request.header.id;
  Upload upload;
  upload.size = GetU32(request.body.data());
  std::copy_n(request.body.data() + 8, 16, upload.fingerprint.begin());

  PhonePath target = ConvertPhonePath(ReadTextField(request.body, 25, 255));
  if (target.state == PhonePathState::kEmpty) {
    VLOG_DEBUG(kTagIntranet, "%s.", "def share dir is empty.");
    reply = UploadErrorReply(id, 0);
    return kResultEmptyPath;
  }
  upload.path = target.path;
  VLOG_DEBUG(kTagIntranet, "upload file :%s", Cut(upload.path, 254).c_str());
  const std::string folder = GetParentPath(upload.path);
  if (target.state != PhonePathState::kOk || CheckFolderToMake(folder) != 0) {
    VLOG_ERROR(kTagIntranet, "Filer %s not in share list", folder.c_str());
    reply = UploadErrorReply(id, kPathNotShared);
    return kPathNotShared;
  }
  const SessionOwner owner = OwnerOf(request.link);
  if (TransIdTakenByOther(id, owner)) return RefuseTakenId(id, reply);
  if (int rc = MakeDirs(folder); rc != 0) {
    VLOG_ERROR(kTagIntranet, "creat filer %s error.", folder.c_str());
    reply = UploadErrorReply(id, rc);
    return rc;
  }
  VLOG_DEBUG(kTagIntranet, "check dir:%s", folder.c_str());
  if (int rc = CheckPhoneFile(target); rc != 0) {
    VLOG_ERROR(kTagIntranet, "Filer %s not in share list", folder.c_str());
    reply = UploadErrorReply(id, rc);
    return rc;
  }
  int64_t free_kb = GetDiskFreeKB(folder);
  if (free_kb < 0 || static_cast<uint64_t>(free_kb) <= upload.size / 1024) {
    VLOG_ERROR(kTagIntranet, "not have enough size for save file %s.", upload.path.c_str());
    int code = free_kb < 0 ? static_cast<int>(free_kb) : -1;
    reply = UploadErrorReply(id, code);
    return code;
  }

  upload.hex = HexFingerprint(upload.fingerprint);
  if (std::optional<std::string> closed = CloseSessionWithFingerprint(upload.hex))
    VLOG_DEBUG(kTagCommLib, "close file trans, file %s", closed->c_str());
  // One partial file per target: an earlier upload still writing it ends here.
  for (const std::string& closed : CloseSessionsWithPath(upload.path))
    VLOG_DEBUG(kTagCommLib, "close file trans, file %s", closed.c_str());
  CreateUploadJournal(upload);
  const uint64_t offset = GetUploadOffset(upload);
  // A final file whose log row was still queued when the service last ended gets it now.
  if (upload.complete && IsRowPending(upload.path))
    WriteMissingTranLog(upload.path, TransType::kUpload, static_cast<int64_t>(upload.size),
                        [file = upload.path] { ClearRowPending(file); });
  VLOG_DEBUG(kTagIntranet, "===File allow send size:%d, session id %u===\n",
             static_cast<int>(offset), id);
  std::vector<uint8_t> answer(12, 0);
  EncodeMsgHeader({12, OPCODE_RES_UPLOAD, id}, answer.data());
  PutU32(answer.data() + 8, static_cast<uint32_t>(offset));

  // An upload that does not continue the partial file starts it again, and the journal names
  // the new fingerprint, so the next announcement of this file resumes.
  if (!upload.journal_valid && !upload.journal_new) WriteUploadJournal(upload.path, upload.hex);
  if (CheckPathExists(upload.journal) != 0) RemoveFileIfExists(upload.partial);
  const int restart = upload.journal_valid ? 0 : O_TRUNC;
  UniqueFd file(open(upload.partial.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | restart, 0644));
  if (!file) {
    VLOG_ERROR(kTagIntranet, "open file %s error.", upload.partial.c_str());
    return -1;
  }
  // The partial file and the journal are hidden by their names.
  auto session = std::make_shared<TransSession>();
  session->owner = owner;
  session->file = std::move(file);
  session->partial_path = upload.partial;
  session->path = upload.path;
  session->fingerprint = upload.hex;
  session->size = upload.size;
  session->complete_at_start = upload.complete;
  if (!PutTransSession(id, std::move(session))) return RefuseTakenId(id, reply);
  VLOG_DEBUG(kTagIntranet, "===ReqUpLoadFile session id %u===\n", id);
  reply = std::move(answer);
  return 0;
}

int UpLoadFile(const Request& request, std::vector<uint8_t>& reply) {
  // Data of relayed uploads arrives through the upload fetch, never on the relay link itself.
  if (IsRelayLink(request.link)) return 0;
  const RunEnd run_end{request.continued};
  if (!PassDeviceLoginGate(request)) return kResultNoDeviceLogin;
  // A frame shorter than its 20-byte header is malformed and dropped.
  if (request.body.size() < kDataHeaderRest) {
    VLOG_ERROR(kTagIntranet, "Input msg buffer pointer is null.");
    return kResultNoBody;
  }
  std::span<const uint8_t> data = request.body.subspan(kDataHeaderRest);
  if (data.empty()) return 0;
  const uint32_t id = request.header.id;
  SessionPtr session = FindTransSession(id);
  if (!session) return 0;
  // A run is of one session; should another's data still wait, it goes first.
  if (t_held && t_held != session) FlushHeld();
  {
    std::lock_guard lock(session->mutex);
    // Closed meanwhile (link gone, replaced, ended): the bytes are dropped.
    if (!session->file) return 0;
    session->last_data = std::chrono::steady_clock::now();
    // Data that later frames continue at once is written with theirs; the last frame of a run
    // writes it all, so nothing waits once the link is idle or goes on with anything else.
    if (session->AppendData(data, request.continued)) {
      if (!session->unwritten.empty()) t_held = session;
      return 0;
    }
    VLOG_ERROR(kTagIntranet, "write file %s error %d.", session->partial_path.c_str(), errno);
    session->file.Reset();
  }
  // What was written stays with the journal for a resume; the phone learns of the failure and
  // later packets of this upload are dropped.
  RemoveTransSession(id, session);
  reply = UploadErrorReply(id, -1);
  return -1;
}

int OverUpLoadFile(const Request& request, std::vector<uint8_t>&) {
  if (IsRelayLink(request.link)) return 0;
  if (!PassDeviceLoginGate(request)) return kResultNoDeviceLogin;
  if (request.body.empty()) {
    VLOG_ERROR(kTagIntranet, "Input msg buffer pointer is null.");
    return kResultNoBody;
  }
  const uint32_t id = request.header.id;
  VLOG_DEBUG(kTagIntranet, "===over upload session id %u===\n", id);
  SessionPtr session = FindTransSession(id);
  if (!session) {
    VLOG_DEBUG(kTagIntranet, "===over upload session id %u not in map.....===\n", id);
    return 0;
  }
  // The session counts as running until its files are settled.
  EndUpload(*session, request.body[0] == 0);
  RemoveTransSession(id, session);
  return 0;
}
