// The transfer sessions of downloads and uploads, the download counter the GUI shows, and the
// stop-download list of relay downloads.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/unique_fd.h"
#include "service/transport/link.h"

// A session belongs to the link its request came on and to the request's id, so two phones
// that pick the same id never share a session. Relayed requests and the upload frames fetched
// from the device server come on changing connections; they share link key 0.
struct TransferKey {
  uint64_t link = 0;
  uint32_t id = 0;
  auto operator<=>(const TransferKey&) const = default;
};

TransferKey KeyOf(const Link& link, uint32_t id);

struct TransSession {
  // Held while the file is written or closed, so no packet is appended to a closed file.
  std::mutex mutex;
  UniqueFd file;             // uploads: the partial file, open for appending
  std::string partial_path;  // uploads
  std::string path;          // downloads: the file to send; uploads: the final path
  std::string fingerprint;   // uploads: 32 hex digits
  uint64_t size = 0;         // uploads: the announced size
  bool complete_at_start = false;  // uploads: the final file was already there, whole

  // Closes the file under the session's lock; 0 or -1.
  int CloseFile();
};

using SessionPtr = std::shared_ptr<TransSession>;

// Puts a session in the map; one already under the key is closed and replaced.
void PutTransSession(const TransferKey& key, SessionPtr session);
// Takes the session out of the map (nullptr when none). The caller closes it.
SessionPtr TakeTransSession(const TransferKey& key);
SessionPtr FindTransSession(const TransferKey& key);
// Removes the entry under key only when it is still session.
void RemoveTransSession(const TransferKey& key, const SessionPtr& session);
// Takes out and closes the first upload session (by key order) holding this fingerprint; its
// final path, or nullopt when none.
std::optional<std::string> CloseSessionWithFingerprint(const std::string& fingerprint);
size_t TransSessionCount();

// The number of downloads being sent.
void ChangeDownLoadCount(int delta);
int GetDownLoadCount();

// Stop requests of relay downloads.
void AddStopDownLoad(uint32_t id);
// Removes one entry of the id; false when none was there.
bool RemoveStopDownLoad(uint32_t id);
bool HasStopDownLoad(uint32_t id);
