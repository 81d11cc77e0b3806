// What the two PCs of a sync pair agree on, and the checks every sync program applies to what it
// is given before anything runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

enum class SyncRole { kPrimary, kSecondary };

inline constexpr const char* kSyncPrimaryAddress = "172.10.10.1";
inline constexpr const char* kSyncSecondaryAddress = "172.10.10.2";
inline constexpr const char* kSyncNetmask = "255.255.255.0";
inline constexpr int kSyncPort = 8679;
// The TAP adapter that edge makes.
inline constexpr const char* kSyncDevice = "vdsync0";

const char* RoleName(SyncRole role);                  // "primary", "secondary"
std::optional<SyncRole> RoleFromName(std::string_view name);
const char* RoleAddress(SyncRole role);
std::optional<SyncRole> RoleFromAddress(std::string_view address);
// A fixed UDP port and MAC per role: a restarted edge then finds its old path again at once.
int RoleEdgePort(SyncRole role);
const char* RoleMac(SyncRole role);

// n2n sends the community in clear and cuts it to 16 bytes, so it is never the account itself
// but hexadecimal digits of a digest of the account (lower case). Only 15 of them: n2n 1.3
// keeps the name in 16 bytes with its closing zero, and a supernode matches a 16-character
// name with nobody (it registers both edges but forwards nothing between them).
inline constexpr size_t kCommunityDigits = 15;
std::string CommunityOf(std::string_view account);
bool IsCommunity(std::string_view text);  // kCommunityDigits digits 0-9a-f

// "host:port": a host name or IPv4 address of letters, digits, '.' and '-' (not first), a port
// of 1 to 65535.
bool IsSupernode(std::string_view text);
// The network key: 1 to 128 printable ASCII characters (it travels on a pipe and in the
// environment, never on a command line).
bool IsNetKey(std::string_view text);
