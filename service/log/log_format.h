// The message of a log line: texts from a phone or a server may hold control characters, which
// must not start a line of their own in the log.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

// Formats like vsnprintf and escapes the control characters of the result, except the line
// breaks that end the format itself (the only ones our own texts carry).
std::string FormatLogMessageV(const char* format, va_list args);
