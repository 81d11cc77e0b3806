/*
 * Loads libcurl at run time and hands out a table of its functions. The first call of Curl() opens
 * the library, looks up each function and runs the global set-up; later calls return the same
 * table, or the same null.
 */
#include "common/curl_api.h"

#include <dlfcn.h>

#include <memory>

namespace {

constexpr const char* kCurlLibrary = "libcurl.so.4";

template <typename Function>
bool Resolve(void* library, const char* name, Function& function) {
  // The pointer type comes from the field passed in, which curl's own header declares, so the cast
  // needs no signature here.
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

std::unique_ptr<const CurlApi> Open() {
  // RTLD_NOW makes unresolved symbols fail here, not in the middle of a transfer.
  void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  auto api = std::make_unique<CurlApi>();
  CurlApi& f = *api;
  decltype(&curl_global_init) global_init = nullptr;
  // One missing function rejects the whole table, so callers need not test single entries.
  const bool resolved =
      Resolve(library, "curl_global_init", global_init) &&
      Resolve(library, "curl_easy_init", f.easy_init) &&
      Resolve(library, "curl_easy_setopt", f.easy_setopt) &&
      Resolve(library, "curl_easy_perform", f.easy_perform) &&
      Resolve(library, "curl_easy_getinfo", f.easy_getinfo) &&
      Resolve(library, "curl_easy_cleanup", f.easy_cleanup) &&
      Resolve(library, "curl_slist_append", f.slist_append) &&
      Resolve(library, "curl_slist_free_all", f.slist_free_all) &&
      Resolve(library, "curl_url", f.url) && Resolve(library, "curl_url_set", f.url_set) &&
      Resolve(library, "curl_url_get", f.url_get) &&
      Resolve(library, "curl_url_cleanup", f.url_cleanup) &&
      Resolve(library, "curl_free", f.free) &&
      Resolve(library, "curl_multi_init", f.multi_init) &&
      Resolve(library, "curl_multi_add_handle", f.multi_add_handle) &&
      Resolve(library, "curl_multi_remove_handle", f.multi_remove_handle) &&
      Resolve(library, "curl_multi_perform", f.multi_perform) &&
      Resolve(library, "curl_multi_info_read", f.multi_info_read) &&
      Resolve(library, "curl_multi_poll", f.multi_poll) &&
      Resolve(library, "curl_multi_wakeup", f.multi_wakeup) &&
      Resolve(library, "curl_multi_cleanup", f.multi_cleanup);
  if (!resolved || global_init(CURL_GLOBAL_ALL) != CURLE_OK) return nullptr;
  return api;
}

}  // namespace

const CurlApi* Curl() {
  // The static's initialisation runs once even when threads arrive together; a failed opening
  // isn't tried again.
  static const std::unique_ptr<const CurlApi> api = Open();
  return api.get();
}
