// The thumbnail of one picture file, made in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// A JPEG of exactly width x height (each clamped to 1 and to the picture's own size) of the
// picture at path, with the thumbnail comments; none when it cannot be made. A name ending in
// ".bmp" or ".BMP" is read as a BMP picture, any other as a JPEG. Gives up once stop is
// requested.
std::optional<std::vector<uint8_t>> ThunmbNailIt(const std::string& path, int height, int width,
                                                 std::stop_token stop = {});

// True when the extension (after the last ".") is "bmp" or "BMP" exactly.
bool IsBmpName(const std::string& path);
