/*
 * Splits a comma-separated list of settings and hands the valid pairs to a callback in list order.
 */
#include "common/time_settings.h"

#include <charconv>

void ForEachTimeSetting(std::string_view settings,
                        const std::function<void(std::string_view, long long)>& set) {
  while (!settings.empty()) {
    size_t comma = settings.find(',');
    std::string_view item = settings.substr(0, comma);
    settings = comma == std::string_view::npos ? std::string_view{} : settings.substr(comma + 1);
    size_t equals = item.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view text = item.substr(equals + 1);
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must reach the end of the item: "recv_ms=200ms" stops at the "m" and is dropped.
    // A number too large for long long sets error.
    if (error != std::errc() || end != text.data() + text.size() || value < 0) continue;
    set(item.substr(0, equals), value);
  }
}
