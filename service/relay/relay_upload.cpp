#include "service/relay/relay_upload.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "common/frame.h"
#include "service/state/globals.h"
#include "service/state/service_times.h"
#include "service/log/clog.h"
#include "service/relay/relay_frame.h"
#include "service/relay/server_connection.h"
#include "service/session/server_protocol.h"
#include "service/session/session_state.h"
#include "service/transfer/trans_session.h"
#include "service/transport/dispatcher.h"
#include "service/transport/sock_util.h"

namespace {

constexpr uint16_t kOpUploadData = 0x0002;
constexpr uint16_t kOpUploadOver = 0x0003;

// Relayed uploads whose phone went quiet are closed, so nothing is fetched for them for ever;
// their partial file and journal stay for a resume. True while a relayed upload is open.
bool RelayUploadsOpen() {
  for (const std::string& path : DropIdleRelayUploads(g_ServiceTimes.relay_upload_idle))
    VLOG_DEBUG(kTagIntranet, "relayed upload of %s idle, closed.", path.c_str());
  return RelayUploadCount() != 0;
}

// Asks on one connection until it fails, the server has had nothing for a long back-off, or no
// relayed upload is open any more.
void FetchOn(int sock, std::chrono::milliseconds& backoff) {
  Link link;
  link.id = NewLinkId();
  link.kind = LinkKind::kRelayUpload;
  link.lan = true;
  const std::vector<uint8_t> fetch = BuildBareServerRequest(OPCODE_INTERLINE_UPLOAD);
  // While nothing is waiting, asking again at once would keep the server and this PC busy.
  std::chrono::milliseconds wait = g_ServiceTimes.fetch_wait;
  while (!g_StopFlag && RelayUploadsOpen()) {
    if (OS_SockSend(sock, fetch.size(), fetch.data()) != 0) return;
    ServerReplyHeader answer;
    if (OS_RecvReplyHeader(sock, answer) != 0) return;
    if (answer.result != 0) {
      if (!RelayUploadsOpen()) return;
      std::this_thread::sleep_for(backoff);
      backoff *= 2;
      if (backoff <= g_ServiceTimes.fetch_backoff_limit) continue;
      backoff = g_ServiceTimes.fetch_backoff;
      return;
    }
    backoff = g_ServiceTimes.fetch_backoff;
    if (answer.length <= kServerReplyHeaderSize) {
      if (!SleepUnlessStopped(wait)) return;
      wait = std::min(wait * 2, g_ServiceTimes.fetch_wait_limit);
      continue;
    }
    wait = g_ServiceTimes.fetch_wait;
    std::vector<uint8_t> frame(answer.length - kServerReplyHeaderSize);
    if (OS_SockRecv(sock, frame.size(), frame.data()) != 0) return;
    DispatchFetchedFrame(frame, link);
  }
}

}  // namespace

int DispatchFetchedFrame(std::span<const uint8_t> frame, const Link& link) {
  if (frame.size() < kMsgHeaderSize) {
    VLOG_WARNING(kTagIntranet, "fetched frame of %d bytes dropped.", static_cast<int>(frame.size()));
    return -1;
  }
  MsgHeader header = DecodeMsgHeader(frame.data());
  // The server hands on whatever a phone queued: only upload frames that are whole are ours.
  if ((header.opcode != kOpUploadData && header.opcode != kOpUploadOver) ||
      header.length != frame.size()) {
    VLOG_WARNING(kTagIntranet, "fetched frame dropped: opcode %d, length %d of %d bytes.",
                 static_cast<int>(header.opcode), static_cast<int>(header.length),
                 static_cast<int>(frame.size()));
    return -1;
  }
  std::span<const uint8_t> body = frame.subspan(kMsgHeaderSize);
  Request request{header, body.empty() ? std::span<const uint8_t>{} : body, link};
  std::vector<uint8_t> reply;
  Dispatch(request, reply);
  return 0;
}

void InterLineUpLoadFile() {
  std::chrono::milliseconds backoff = g_ServiceTimes.fetch_backoff;
  while (!g_StopFlag) {
    if (!SleepUnlessStopped(g_ServiceTimes.fetch_pause)) return;
    if (!RelayUploadsOpen() || GetCurrentServer().host.empty()) continue;
    int sock = -1;
    if (ConnectCurrentServer(sock) != 0) continue;
    FetchOn(sock, backoff);
    OS_SockClose(sock);
  }
}
