// System queries kept beside the database: default encoding and local addresses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// From the locale's code set: GB2312/GBK/GB18030 -> "gb2312", BIG5 -> "big5", else "en".
std::string GetDefaultEncoding();
// The mapping itself, over a code-set name as nl_langinfo(CODESET) gives it.
std::string EncodingForCodeset(std::string_view codeset);
// The local IPv4 address (source of the default route, never 127.x). 0, or -1 (logged) when
// the adapters cannot be read or none has a usable address.
int GetLoaclIp(std::string& ip);
int GetLocalIpNumber(uint32_t& address);  // network order
int GetLocalAddressList(std::vector<std::string>& list);
