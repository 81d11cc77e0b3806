// A small JPEG/EXIF reader: walks a JPEG file's sections up to the start of the scan and the
// EXIF directories of its APP1 block. Every offset and count from the file is checked against
// the bytes actually present, in 64-bit arithmetic.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

// What the reader found in one file. The sorter uses only date_time and exif_found.
struct ExifInfo {
  std::string version;    // tag 0x9000, 4 characters
  std::string make;       // tag 0x010F, at most 31 characters
  std::string model;      // tag 0x0110, at most 39 characters
  std::string date_time;  // tag 0x9003, at most 19 characters: "YYYY:MM:DD HH:MM:SS"
  int width = 0;          // from the frame header
  int height = 0;
  // Further photographic values: read, not used.
  int orientation = 0;
  double x_resolution = 0;
  double y_resolution = 0;
  double exposure_time = 0;
  double aperture = 0;
  double focal_length = 0;
  int flash = -1;
  int metering_mode = 0;
  int iso = 0;
  int white_balance = -1;
  std::string user_comment;
  std::string comment;     // the first COM section
  bool exif_found = false;  // an APP1 "Exif" block was parsed without error
  std::string error;        // the reader's last error
};

// Reads the sections of the JPEG file from its start up to the start of the scan; true when
// that was reached. info starts afresh.
bool LoadJpegMarkers(ExifInfo& info, FILE* file);
// Parses an APP1 block that begins with "Exif\0\0"; false, with info.error set, on any fault.
bool ParseExifBlock(std::span<const uint8_t> block, ExifInfo& info);
