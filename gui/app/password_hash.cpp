/*
 * Turns a password and salt into the hash text the servers take. PasswordDigest lets Md5Crypt
 * build the full crypt text, then cuts off the front that Md5Crypt put into the setting, so both
 * steps must get the same salt.
 */
#include "gui/app/password_hash.h"

#include <crypt.h>

#include <memory>

#include "gui/app/vd_config.h"

std::string PasswordSalt() { return CVDConfig::GetInstance()->GetCryptSalt(); }

std::optional<std::string> Md5Crypt(const std::string& password, const std::string& salt) {
  // crypt_r keeps its working state in this structure, which is many kilobytes large, so it goes
  // on the heap rather than the stack.
  auto data = std::make_unique<struct crypt_data>();
  std::string setting = "$1$" + salt + "$";
  const char* hash = crypt_r(password.c_str(), setting.c_str(), data.get());
  // libcrypt answers a failure with null or a text starting with "*".
  if (!hash || hash[0] != '$') return std::nullopt;
  std::string out(hash);
  if (out.size() > 63) out.resize(63);
  return out;
}

void StripCryptPrefix(std::string& text, const std::string& salt) {
  const std::string setting = "$1$" + salt + "$";
  if (text.compare(0, setting.size(), setting) == 0) text.erase(0, setting.size());
}

std::optional<std::string> PasswordDigest(const std::string& password, const std::string& salt) {
  std::optional<std::string> hash = Md5Crypt(password, salt);
  if (hash) StripCryptPrefix(*hash, salt);
  return hash;
}
