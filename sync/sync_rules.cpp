/*
 * Maps each role of the sync pair to its fixed name, address, port and MAC, and checks text that
 * comes from outside. Nothing here keeps state. The reverse lookups match exactly and give nullopt
 * for anything else, and the checks answer only yes or no.
 */
#include "sync/sync_rules.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "common/md5.h"

const char* RoleName(SyncRole role) {
  return role == SyncRole::kPrimary ? "primary" : "secondary";
}

std::optional<SyncRole> RoleFromName(std::string_view name) {
  if (name == "primary") return SyncRole::kPrimary;
  if (name == "secondary") return SyncRole::kSecondary;
  return std::nullopt;
}

const char* RoleAddress(SyncRole role) {
  return role == SyncRole::kPrimary ? kSyncPrimaryAddress : kSyncSecondaryAddress;
}

std::optional<SyncRole> RoleFromAddress(std::string_view address) {
  if (address == kSyncPrimaryAddress) return SyncRole::kPrimary;
  if (address == kSyncSecondaryAddress) return SyncRole::kSecondary;
  return std::nullopt;
}

int RoleEdgePort(SyncRole role) { return role == SyncRole::kPrimary ? 8680 : 8681; }

// The first byte, 02, marks a locally administered unicast address, so it cannot clash with a
// vendor's.
const char* RoleMac(SyncRole role) {
  return role == SyncRole::kPrimary ? "02:56:44:53:59:01" : "02:56:44:53:59:02";
}

std::string CommunityOf(std::string_view account) {
  std::string lower(account);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The account is lowered first, so "Me@X" and "me@x" meet in the same community.
  return Md5Hex("vardel-sync:" + lower).substr(0, kCommunityDigits);
}

bool IsCommunity(std::string_view text) {
  return text.size() == kCommunityDigits && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool IsSupernode(std::string_view text) {
  // Splitting at the last colon leaves "a:b" as the host of "a:b:80", and the loop below refuses
  // its colon.
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 253) return false;
  std::string_view host = text.substr(0, colon), port = text.substr(colon + 1);
  if (host.front() == '-' || host.front() == '.') return false;
  for (char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  int number = 0;
  // from_chars reports overflow and an empty port as errors; the end check refuses "80x", and "-5"
  // parses but fails the range.
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  return error == std::errc() && end == port.data() + port.size() && !port.empty() &&
         port.front() != '+' && number >= 1 && number <= 65535;
}

bool IsNetKey(std::string_view text) {
  // Space and control characters are refused, and so are bytes above 126, whether char is signed
  // or not.
  return !text.empty() && text.size() <= 128 && std::all_of(text.begin(), text.end(), [](char c) {
           return c > ' ' && c < 127;
         });
}
