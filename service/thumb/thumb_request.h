// A phone asks for a thumbnail of a picture, or for the cover picture of a folder; the
// thumbnail goes back in chunks on the request's link, then a status message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "service/transfer/link_stream.h"
#include "service/transfer/phone_path.h"
#include "service/transport/dispatcher.h"

enum : uint16_t {
  OPCODE_REQ_THUMB = 0x3001,
  OPCODE_RES_THUMB_STATUS = 0x3002,
};

enum : uint16_t {
  kThumbSent = 0,
  kNoThumb = 1,
};

inline constexpr size_t kThumbRequestSize = 360;
inline constexpr size_t kThumbChunkData = 1000;
inline constexpr const char* kCoverMarker = "$COVER$";
inline constexpr const char* kCoverName = "cover.jpg";

struct ThumbRequest {
  uint16_t width = 0;
  uint16_t height = 0;
  PhonePath path;        // local form, as the phone named it
  bool cover = false;    // the path ends with the cover marker
  std::string target;    // the real path of the picture, or for a cover the folder
};

// Reads and tests a request body: 0 when the picture (for a cover, its folder) exists in a shared
// folder; 1 when it does not, is not shared, or the body is shorter than the request; 4123 when
// the path is empty after the marker conversion.
int Parse_ThumbTransStatusHead(std::span<const uint8_t> body, ThumbRequest& request);

// The thumbnail of a folder's cover: "cover.jpg" when it is there, else the first file by name
// whose extension is "jpg" in any letter case and that yields one. Every file tried must lie in
// a shared folder itself, so a symlink cannot lead out. Gives up once stop is requested.
std::optional<std::vector<uint8_t>> CoverThumbnail(const std::string& folder, int height,
                                                   int width, std::stop_token stop = {});

// Sends the 12-byte status message on link (wrapped by the relay's sender when relayed).
int SendThumbStatus(const Link& link, uint16_t status, uint32_t id);

// A thumbnail as the link's reply: chunks of kThumbChunkData bytes, then status 0. A chunk the
// link does not take ends it with status 1.
std::unique_ptr<LinkStream> MakeThumbStream(uint32_t id, std::vector<uint8_t> thumb);

// The picture is decoded on the thumbnail workers while the link's thread serves on; the chunks
// and the status keep the request's place among the link's replies (see StartMadeReply).
int ReqDownloadThumbNial(const Request& request, std::vector<uint8_t>& reply);
