// libcurl, opened at its first use instead of linked. With the libraries it pulls in (TLS,
// Kerberos, LDAP, SSH) linking it cost the GUI a fifth of its start and 5 MB, and the GUI
// makes a web request only when the user asks for something (e-mail, registration) or an
// update or banner host is configured; those requests run on workers, so the first one opens
// the library there, not on the GUI thread.
#pragma once

#include <curl/curl.h>

#include <memory>

struct CurlApi {
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_free) free = nullptr;
  decltype(&curl_multi_init) multi_init = nullptr;
  decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&curl_multi_perform) multi_perform = nullptr;
  decltype(&curl_multi_info_read) multi_info_read = nullptr;
  decltype(&curl_multi_poll) multi_poll = nullptr;
  decltype(&curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
};

// libcurl with its global state set up, once per program (repeating the set-up per transfer is
// not safe while other threads use libcurl); null when it can't be opened. It stays loaded
// until the program ends.
const CurlApi* Curl();

// Frees a libcurl handle. Only handles made through an opened libcurl exist to be freed.
struct CurlDeleter {
  void operator()(CURL* c) const { Curl()->easy_cleanup(c); }
  void operator()(CURLU* u) const { Curl()->url_cleanup(u); }
  void operator()(curl_slist* l) const { Curl()->slist_free_all(l); }
};
using CurlEasy = std::unique_ptr<CURL, CurlDeleter>;
