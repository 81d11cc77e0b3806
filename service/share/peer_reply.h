// Replies that go back on the path their request came by: a local connection, the relay (where
// the relay's sender wraps them for the requesting phone) or a UDT channel.
#pragma once

#include <cstdint>
#include <span>

#include "common/frame.h"
#include "service/transport/link.h"

// Sends the local frame {length = 8 + body, the request's opcode and id} + body on link. 0, or
// -1 when it does not fit a frame or the link could not take it.
int SendPeerReply(const Link& link, const MsgHeader& request, std::span<const uint8_t> body);
