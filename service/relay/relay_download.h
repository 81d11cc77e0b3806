// Downloads to a phone behind the relay: a pool task pushes the file packet by packet to the
// device server on a connection of its own and waits for the server to take each one, waiting
// while the server's relay cache is full.
#pragma once

#include <cstdint>
#include <string>

enum : int {
  kResultRelayCacheFull = 4116,
};

struct RelayDownloadJob {
  uint32_t session_id = 0;   // the id of the download request, the session's key
  uint32_t offset = 0;       // start offset in bytes
  std::string requester_id;  // the phone the pushes are for
};

// The relay sender: runs one relayed download to its end, stop or failure.
void DownLoadFile_Cash(const RelayDownloadJob& job);

// Hands a relayed download to the thread pool; what the pool returned (258 without a pool).
int StartRelayDownload(uint32_t session_id, uint32_t offset, const std::string& requester_id);

// Pushes the download-over message with status '0' or '1', reads the server's answer and closes
// sock. Nothing is sent without a requester id. 0, or -1 when the push or the answer failed.
int SendInterLineOverMsg(const std::string& requester_id, int& sock, char status,
                         uint32_t session_id);
