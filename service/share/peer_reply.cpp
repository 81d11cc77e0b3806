/*
 * Frames a reply body under its request's own opcode and id, then sends it on the given link.
 */
#include "service/share/peer_reply.h"

#include <optional>
#include <vector>

int SendPeerReply(const Link& link, const MsgHeader& request, std::span<const uint8_t> body) {
  std::optional<std::vector<uint8_t>> frame = BuildFrame(request.opcode, request.id, body);
  if (!frame) return -1;
  return SendToLink(link, *frame);
}
