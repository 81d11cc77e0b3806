// VardelShareMenu: what the file managers' "Vardel Share" entries run. It hands one folder to the
// GUI's share window over the Unix socket $XDG_RUNTIME_DIR/vardel/share.sock, and installs and
// removes those entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr uint64_t kShareModePublicMenu = 0;
inline constexpr uint64_t kShareModePrivateMenu = 1;
inline constexpr size_t kShareRecordPathBytes = 520;  // 260 UTF-16 units, NUL included
inline constexpr size_t kShareRecordSize = 8 + 4 + kShareRecordPathBytes;

// dwData (8 bytes, little-endian), cbData 520 (4 bytes, little-endian), then the path as
// UTF-16LE, NUL-terminated and zero-filled. nullopt when the path needs more than 259 units.
std::optional<std::vector<uint8_t>> BuildShareRecord(uint64_t mode, const std::string& utf8_path);

// Empty without XDG_RUNTIME_DIR.
std::string ShareSocketPath();

// Exit codes of the program.
inline constexpr int kShareHandedOver = 0;
inline constexpr int kShareNoGui = 1;
inline constexpr int kShareRefused = 2;

// Sends the record; kShareNoGui when no GUI listens.
int HandOverShare(const std::vector<uint8_t>& record);
// True when the GUI's share window accepts a connection (which then ends without a record).
bool ShareWindowListens();

int ShareMenuMain(int argc, char** argv);
