// The device id: at most 63 characters, kept in the hidden file ".uuid" beside the program
// (<installation>/bin/.uuid), asked from the current server when the file has none.
#pragma once

#include <string>

std::string UuidFilePath();
// The file's first 63 bytes up to the first NUL, as they are (a line break stays); "" when
// the file is missing or unreadable.
std::string ReadUuidFile();
// Replaces ".uuid" with id's characters; false when it could not be written (the old file,
// if any, stays).
bool WriteUuidFile(const std::string& id);
// The file's id, else a new one from the current server (then written to the file), else "".
std::string GetDeviceUuid();
