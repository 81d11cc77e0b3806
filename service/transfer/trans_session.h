// The transfer sessions of downloads and uploads, the download counter the GUI shows, and the
// stop-download list of relay downloads.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "service/transport/link.h"

// Who opened a session: the direct link its request came on, or the phone behind the relay
// (relayed requests come on a relay connection that may be replaced meanwhile).
struct SessionOwner {
  uint64_t link = 0;      // direct links (LAN TCP, UDT); 0 for relayed requests
  std::string requester;  // relayed requests: the phone's device id
  bool operator==(const SessionOwner&) const = default;
};

SessionOwner OwnerOf(const Link& link);

struct TransSession {
  // Held while the file is written or closed, so no packet is appended to a closed file.
  std::mutex mutex;
  SessionOwner owner;
  UniqueFd file;             // uploads: the partial file, open for appending
  std::string partial_path;  // uploads
  std::string path;          // downloads: the file to send; uploads: the final path
  std::string fingerprint;   // uploads: 32 hex digits
  uint64_t size = 0;         // uploads: the announced size
  bool complete_at_start = false;  // uploads: the final file was already there, whole
  // Uploads: when the announcement or the last data came.
  std::atomic<std::chrono::steady_clock::time_point> last_data{std::chrono::steady_clock::now()};

  // Uploads: data taken but not yet written, written out in large writes (under mutex). The
  // pieces point into the caller's buffers, never copied.
  std::vector<iovec> unwritten;
  size_t unwritten_bytes = 0;

  // Under mutex: appends data to the upload's file. With more to come at once it may wait to be
  // written with that (up to a good amount); else everything waiting is written now. Data that
  // waits is not copied: the caller keeps it where it is until a call without more_follows,
  // FlushData or CloseFile. false when a write failed (errno); what was not written then is
  // dropped.
  bool AppendData(std::span<const uint8_t> data, bool more_follows);
  // Under mutex: writes out whatever waits; false when that failed (errno).
  bool FlushData();
  // Writes out, closes the file under the session's lock; 0 or -1.
  int CloseFile();
  bool IsRelayedUpload() const { return owner.link == 0 && !partial_path.empty(); }
};

using SessionPtr = std::shared_ptr<TransSession>;

// The result of a download or upload request whose id a session of another phone holds; it is
// also the error code of the refusal (65535 on the wire).
inline constexpr int kResultIdTaken = -1;

// Sessions are found by the request id alone, so a phone may allow a download or send upload
// data on another connection than the request's. Puts session (its owner set) under id: one of
// the same owner is closed and replaced; false, with nothing changed, when a session of another
// owner holds the id.
bool PutTransSession(uint32_t id, SessionPtr session);
// Takes the session out of the map (nullptr when none). The caller closes it.
SessionPtr TakeTransSession(uint32_t id);
SessionPtr FindTransSession(uint32_t id);
// Removes the entry under id only when it is still session.
void RemoveTransSession(uint32_t id, const SessionPtr& session);
// True when a session of another owner holds id.
bool TransIdTakenByOther(uint32_t id, const SessionOwner& owner);
// Takes out and closes the first upload session (by id order) holding this fingerprint; its
// final path, or nullopt when none.
std::optional<std::string> CloseSessionWithFingerprint(const std::string& fingerprint);
// Takes out and closes every upload session writing the partial file of this final path; their
// final paths.
std::vector<std::string> CloseSessionsWithPath(const std::string& path);
size_t TransSessionCount();
// Open uploads of phones behind the relay, whose data the fetch task asks the server for.
size_t RelayUploadCount();
// Takes out and closes the relayed uploads that got nothing for longer than idle; their partial
// file and journal stay for a resume. Their final paths.
std::vector<std::string> DropIdleRelayUploads(std::chrono::steady_clock::duration idle);

// The number of downloads being sent.
void ChangeDownLoadCount(int delta);
int GetDownLoadCount();

// Stop requests of relay downloads.
void AddStopDownLoad(uint32_t id);
// Removes one entry of the id; false when none was there.
bool RemoveStopDownLoad(uint32_t id);
bool HasStopDownLoad(uint32_t id);
