// A phone browses the PC: the shared folders, the contents of a folder, the media roots and the
// media entries of a folder, and the fingerprint of a file.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "service/transport/dispatcher.h"

enum : uint16_t {
  TCP_GET_MEDIAROOT = 0x0101,
  TCP_GET_MEDIALIST = 0x0102,
  TCP_GET_MD5 = 0x0103,
  OPCODE_GET_SHARE_INFO = 0x2002,
  OPCODE_GET_ALL_SUB_FILE = 0x2003,
};

int GetShareInfo(const Request& request, std::vector<uint8_t>& reply);
int GetAllSubFile(const Request& request, std::vector<uint8_t>& reply);
int ReqMediaRoot(const Request& request, std::vector<uint8_t>& reply);
int ReqMediaList(const Request& request, std::vector<uint8_t>& reply);
int ReqMD5(const Request& request, std::vector<uint8_t>& reply);

// Runs at the start of every folder listing (0x2003, 0x102), on the thread that builds it; for
// tests that hold a build. An empty hook removes it.
void SetListingBuildHook(std::function<void()> hook);
