// Uploads from a phone: the announcement (where to continue), the data packets and the end.
#pragma once

#include <cstdint>
#include <vector>

#include "service/transport/dispatcher.h"

enum : uint16_t {
  OPCODE_RES_UPLOAD = 0x1001,
  OPCODE_RES_UPLOAD_ERROR = 0x1011,
};

int ReqUpLoadFile(const Request& request, std::vector<uint8_t>& reply);
int UpLoadFile(const Request& request, std::vector<uint8_t>& reply);
int OverUpLoadFile(const Request& request, std::vector<uint8_t>& reply);

std::vector<uint8_t> UploadErrorReply(uint32_t id, int code);
