// The password hash the device servers know: MD5-crypt ("$1$") with the configured salt.
#pragma once

#include <optional>
#include <string>

std::string PasswordSalt();  // the "CryptSalt" setting, "pomtek" unless changed
// "$1$" + salt + "$" + 22 characters; nullopt when the hash cannot be made.
std::optional<std::string> Md5Crypt(const std::string& password, const std::string& salt);
// Removes "$1$" + salt + "$" from the front of an MD5-crypt text; other texts stay.
void StripCryptPrefix(std::string& text, const std::string& salt);
// What the servers take as the password: Md5Crypt's text without its "$1$" + salt + "$" front
// (22 characters); nullopt when the hash cannot be made.
std::optional<std::string> PasswordDigest(const std::string& password, const std::string& salt);
