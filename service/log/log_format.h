// The message of a log line: texts from a phone or a server may hold control characters, which
// must not start a line of their own in the log.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

// Control characters (below 0x20, and 0x7F) as escapes: "\n" -> "\\n", "\r" -> "\\r",
// "\t" -> "\\t", any other as "\\x" and two hex digits. Other bytes stay as they are.
std::string EscapeControls(std::string_view text);

// Formats like vsnprintf and escapes the control characters of the result, except the line
// breaks that end the format itself (the only ones our own texts carry).
std::string FormatLogMessageV(const char* format, va_list args);
