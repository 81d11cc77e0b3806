// The one opcode table of the service, handler registration and the dispatcher that every link
// (local server, relay, UDT, relay upload) hands its frames to.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <shared_mutex>
#include <span>
#include <vector>

#include "common/frame.h"
#include "service/transport/link.h"

enum : int {
  kResultHandlerException = 16,
  kResultOutOfMemory = 273,
  kResultNoBody = 274,
  kResultBadRegistration = 275,
  kResultNotRegistered = 280,
};

struct Request {
  MsgHeader header;               // host order
  std::span<const uint8_t> body;  // what actually arrived; empty (null data) when none
  const Link& link;
  // The next frame of the link, with the same opcode and id, is there already and is handled
  // right after this one: a handler may leave work to be done with that frame's. Never set
  // when anything else (another frame, the wait for more bytes) comes next.
  bool continued = false;
};

// Serves one opcode. A handler that answers puts the whole reply (header and body) into reply;
// an empty reply sends nothing. Returns 0 or a result code.
using RequestHandler = std::function<int(const Request& request, std::vector<uint8_t>& reply)>;

// Filled during start-up, read by every link afterwards. Entries are never removed, so a found
// handler stays valid.
class OpcodeTable {
 public:
  // false when the opcode has a handler already.
  bool Insert(uint16_t opcode, RequestHandler handler);
  const RequestHandler* Find(uint16_t opcode) const;
  bool Has(uint16_t opcode) const { return Find(opcode) != nullptr; }

 private:
  mutable std::shared_mutex mutex_;
  std::map<uint16_t, RequestHandler> handlers_;
};

extern OpcodeTable g_OpcodeTable;

// Requests that only the GUI on this PC may send.
bool IsGuiOnlyOpcode(uint16_t opcode);

// 0, or 275 for an empty handler or an opcode registered already.
int OS_RegFunction(RequestHandler handler, uint16_t opcode);

// Runs the opcode's handler. 280 when none serves it here (GUI-only requests count as
// unregistered on every link but a GUI peer's local connection), 16 when the handler threw
// (reply left empty), else the handler's result.
int Dispatch(const Request& request, std::vector<uint8_t>& reply);

// Registration of every opcode in its fixed order; 0 or the first failure.
int RegBusinessFun();
int RegShowFun();
int RegShareFun();
