// The password hash the device servers know: MD5-crypt ("$1$") with the configured salt.
#pragma once

#include <optional>
#include <string>

std::string PasswordSalt();  // the "CryptSalt" setting, "pomtek" unless changed
// "$1$" + salt + "$" + 22 characters; nullopt when the hash cannot be made.
std::optional<std::string> Md5Crypt(const std::string& password, const std::string& salt);
