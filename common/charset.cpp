/*
 * Converts a whole string in one iconv pass into a buffer sized beforehand.
 */
#include "common/charset.h"

#include <cerrno>
#include <iconv.h>

std::string ConvertCharset(const std::string& from, const std::string& to,
                           const std::string& text) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  // Three output bytes per input byte, plus 3; a result that needs more makes iconv fail, and the
  // input is returned.
  std::string out(3 * text.size() + 3, '\0');
  char* in_ptr = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  bool ignoring = to.find("//IGNORE") != std::string::npos;
  bool ok = rc != static_cast<size_t>(-1) || (ignoring && errno == EILSEQ && in_left == 0);
  // A call without input writes the closing shift sequence that stateful code sets need.
  if (ok && iconv(cd, nullptr, nullptr, &out_ptr, &out_left) == static_cast<size_t>(-1))
    ok = false;
  iconv_close(cd);
  if (!ok) return text;
  out.resize(out.size() - out_left);
  return out;
}
