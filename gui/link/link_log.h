// Log lines of the service link, written to the GUI log with the tag "LOG".
#pragma once

// An INFO line, written only when the configuration's DebugOn is "true".
void LinkTrace(const char* function, int line, const char* text);
