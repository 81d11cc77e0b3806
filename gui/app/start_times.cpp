#include "gui/app/start_times.h"

#include <charconv>
#include <cstdlib>

namespace {

GuiStartTimes TimesFromEnvironment() {
  GuiStartTimes times;
  if (const char* text = std::getenv("VARDEL_GUI_TIMES")) ApplyGuiStartTimes(text, times);
  return times;
}

}  // namespace

GuiStartTimes g_GuiStartTimes = TimesFromEnvironment();

void ApplyGuiStartTimes(std::string_view settings, GuiStartTimes& times) {
  while (!settings.empty()) {
    size_t comma = settings.find(',');
    std::string_view item = settings.substr(0, comma);
    settings = comma == std::string_view::npos ? std::string_view{} : settings.substr(comma + 1);
    size_t equals = item.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = item.substr(0, equals);
    std::string_view text = item.substr(equals + 1);
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) continue;
    if (name == "service_poll_ms") times.service_poll = std::chrono::milliseconds(value);
    if (name == "service_settle_ms") times.service_settle = std::chrono::milliseconds(value);
  }
}
