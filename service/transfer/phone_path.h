// The one way a path from a phone becomes a local path: UTF-8 to the default encoding, "\\"
// read as "/", a leading default-folder marker resolved, "." and ".." resolved; then the
// shared-folder test, which resolves symlinks with realpath.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// A text field of a request: up to its first NUL, never past the field or the body.
std::string ReadTextField(std::span<const uint8_t> body, size_t offset, size_t width);

enum class PhonePathState {
  kOk,
  kEmpty,    // nothing left: an empty field, or the marker of an empty default folder
  kOutside,  // relative, or ".." climbs above "/": never shared
};

struct PhonePath {
  PhonePathState state = PhonePathState::kEmpty;
  std::string path;  // local form (absolute, no "." or ".." parts); also set for kOutside
};

struct PhonePathOptions {
  // Folder listings trim white space at both ends and cut at the first CR and to 254 bytes.
  bool listing = false;
};

PhonePath ConvertPhonePath(const std::string& utf8, PhonePathOptions options = {});

// The share test of a folder a phone named (CheckSharedPath): 0, 4117 or 4118.
int CheckPhoneFolder(const PhonePath& folder);

// The share test of a file a phone named: its folder must pass, and when the file exists, the
// folder of what it resolves to must pass too, so a symlink cannot lead out of a share. 0 (the
// file may still be missing), 4117 or 4118. resolved gets the real path of an existing file.
int CheckPhoneFile(const PhonePath& file, std::string* resolved = nullptr);

// Names sent to a phone: from the default encoding to UTF-8 (unchanged for "en").
std::string ToPhoneText(const std::string& local);
