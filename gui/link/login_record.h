// One login attempt as it travels between the login dialog, the main window and the request
// object.
#pragma once

#include <string>

struct LoginRecord {
  std::string account;   // lower case, at most 32 bytes are sent
  std::string password;  // a typed password, or the remembered hash (see password_is_hash)
  bool remember = false;
  // True only when `password` holds the hash that the service keeps for the account (or that a
  // login wrote back): it is sent as it stands. A typed password is always hashed, whatever
  // its length; nothing is decided by the length of the text.
  bool password_is_hash = false;
};
