/*
 * Builds the start waits once, during static initialisation: the defaults of GuiStartTimes,
 * changed by whatever VARDEL_GUI_TIMES names.
 */
#include "gui/app/start_times.h"

#include <cstdlib>

#include "common/time_settings.h"

namespace {

GuiStartTimes TimesFromEnvironment() {
  GuiStartTimes times;
  if (const char* text = std::getenv("VARDEL_GUI_TIMES")) ApplyGuiStartTimes(text, times);
  return times;
}

}  // namespace

GuiStartTimes g_GuiStartTimes = TimesFromEnvironment();

void ApplyGuiStartTimes(std::string_view settings, GuiStartTimes& times) {
  ForEachTimeSetting(settings, [&times](std::string_view name, long long value) {
    // Each setting touches its own field alone, so "service_poll_ms=10" leaves service_settle at
    // 5000 ms.
    if (name == "service_poll_ms") times.service_poll = std::chrono::milliseconds(value);
    if (name == "service_settle_ms") times.service_settle = std::chrono::milliseconds(value);
  });
}
