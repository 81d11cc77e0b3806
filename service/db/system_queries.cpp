#include "service/db/system_queries.h"

#include <arpa/inet.h>
#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <optional>

#include "platform/net_info.h"
#include "service/log/clog.h"

std::string EncodingForCodeset(std::string_view codeset) {
  // Case and separators vary between systems ("gb2312", "BIG5-HKSCS", "big5hkscs").
  std::string name;
  for (char c : codeset)
    if (c != '-' && c != '_') name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name == "GB2312" || name == "GBK" || name == "GB18030") return "gb2312";
  if (name == "BIG5" || name == "BIG5HKSCS") return "big5";
  return "en";
}

std::string GetDefaultEncoding() {
  // The environment's locale, read without changing the process locale.
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return "en";
  const char* codeset = nl_langinfo_l(CODESET, locale);
  std::string encoding = EncodingForCodeset(codeset ? codeset : "");
  freelocale(locale);
  return encoding;
}

int GetLoaclIp(std::string& ip) {
  ip.clear();
  // The adapter query stands where the host name was asked for, the choice of an address
  // where the name was resolved; each failure keeps its text.
  std::vector<AdapterAddress> addresses;
  if (int rc = QueryAdapterAddresses(addresses); rc != 0) {
    VLOG_ERROR(kTagCommLib, "get gethostname error return code %d.", rc);
    return -1;
  }
  std::optional<std::string> chosen = ChooseLocalIp(ReadRouteTable(), addresses);
  if (!chosen) {
    VLOG_ERROR(kTagCommLib, "get gethostbyname error.");
    return -1;
  }
  ip = *chosen;
  return 0;
}

int GetLocalIpNumber(uint32_t& address) {
  std::string ip;
  in_addr parsed{};
  if (GetLoaclIp(ip) != 0 || inet_pton(AF_INET, ip.c_str(), &parsed) != 1) return -1;
  address = parsed.s_addr;
  return 0;
}

int GetLocalAddressList(std::vector<std::string>& list) { return ListAdapterAddresses(list); }
