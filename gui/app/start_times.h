// The waits of the GUI's start: a start at logon waits for the service. Process tests shorten
// them through VARDEL_GUI_TIMES, e.g. "service_poll_ms=10,service_settle_ms=20"; unit tests set
// g_GuiStartTimes directly.
#pragma once

#include <chrono>
#include <string_view>

struct GuiStartTimes {
  static constexpr int kServiceTests = 32;              // tests whether the service runs
  std::chrono::milliseconds service_poll{1000};         // after each negative test but the last
  std::chrono::milliseconds service_settle{5000};       // after the tests, in every case
};

// Starts from the defaults above with VARDEL_GUI_TIMES applied.
extern GuiStartTimes g_GuiStartTimes;

// Applies "name=value,..." (service_poll_ms, service_settle_ms); unknown names and bad values
// are left out.
void ApplyGuiStartTimes(std::string_view settings, GuiStartTimes& times);
