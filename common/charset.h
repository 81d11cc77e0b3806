// Text conversion through glibc iconv.
#pragma once

#include <string>

// Converts text from one code set to another (names as iconv knows them, e.g. "utf-8",
// "gb2312", "big5", optionally with "//IGNORE"). The text comes back unchanged when the
// conversion cannot be opened or fails. With "//IGNORE" a conversion that consumed all of its
// input is a success, although glibc reports an error after skipping a character.
std::string ConvertCharset(const std::string& from, const std::string& to,
                           const std::string& text);
