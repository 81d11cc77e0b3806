/*
 * Keeps the table from opcode to handler and runs the handler a request names. Registration takes
 * the table's lock exclusively, lookups share it, and it is released before the handler runs, so a
 * slow handler does not hold up other links. Exceptions of handlers end in Dispatch as a result
 * code.
 */
#include "service/transport/dispatcher.h"

#include <exception>
#include <mutex>

#include "common/gui_protocol.h"
#include "service/log/clog.h"

OpcodeTable g_OpcodeTable;

bool OpcodeTable::Insert(uint16_t opcode, RequestHandler handler) {
  std::unique_lock lock(mutex_);
  // emplace leaves an existing entry alone, so the first registration wins.
  return handlers_.emplace(opcode, std::move(handler)).second;
}

const RequestHandler* OpcodeTable::Find(uint16_t opcode) const {
  std::shared_lock lock(mutex_);
  auto it = handlers_.find(opcode);
  // The pointer outlives the lock because later insertions do not move a map's entries.
  return it == handlers_.end() ? nullptr : &it->second;
}

bool IsGuiOnlyOpcode(uint16_t opcode) { return IsShowRequest(opcode); }

int OS_RegFunction(RequestHandler handler, uint16_t opcode) {
  // Calling an empty std::function would throw at the first request; it is refused at registration
  // instead.
  if (!handler) {
    VLOG_ERROR(kTagCommLib, " regFun is NULL.");
    return kResultBadRegistration;
  }
  if (!g_OpcodeTable.Insert(opcode, std::move(handler))) {
    VLOG_ERROR(kTagCommLib, "Opcode(%d) already registered.", opcode);
    return kResultBadRegistration;
  }
  return 0;
}

int Dispatch(const Request& request, std::vector<uint8_t>& reply) {
  const uint16_t opcode = request.header.opcode;
  const RequestHandler* handler = g_OpcodeTable.Find(opcode);
  const bool allowed = handler && (!IsGuiOnlyOpcode(opcode) ||
                                   (request.link.kind == LinkKind::kLocalTcp && request.link.gui_peer));
  if (!allowed) {
    VLOG_ERROR(kTagCommLib, "Type(%d) not registe.", opcode);
    return kResultNotRegistered;
  }
  try {
    return (*handler)(request, reply);
  } catch (...) {
    // A half-built reply must not reach the peer.
    reply.clear();
    VLOG_ERROR(kTagCommLib, "Do request exception.");
    return kResultHandlerException;
  }
}
