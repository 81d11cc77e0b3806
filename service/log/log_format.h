// The message of a log line: printf formatting in which every text argument has its control
// characters escaped, so that a name or path from a phone or a server cannot start a line of
// its own in the log.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

// Control characters (below 0x20, and 0x7F) as escapes: "\n" -> "\\n", "\r" -> "\\r",
// "\t" -> "\\t", any other as "\\x" and two hex digits. Other bytes stay as they are.
std::string EscapeControls(std::string_view text);

// Formats like vsnprintf; the results of %s and %c are escaped, the format's own characters
// are kept. %n writes nothing.
std::string FormatLogMessageV(const char* format, va_list args);
