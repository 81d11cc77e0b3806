// The main window's timers and waits in one place, so tests and benchmarks can shorten them.
#pragma once

#include <chrono>
#include <string>

struct MainWindowTimes {
  std::chrono::milliseconds status_poll{2000};
  std::chrono::milliseconds status_poll_slow{5000};  // after a timed-out status while logging in
  std::chrono::milliseconds poll_backoff_unit{2000};  // n x (n + 5) units while unreachable
  // The longest pause of that back-off: a service that is back is seen within it.
  std::chrono::milliseconds poll_backoff_max{120000};
  std::chrono::milliseconds banner_refresh{7200000};
  std::chrono::milliseconds connect_tick{1000};
  std::chrono::milliseconds service_watchdog{10000};
  std::chrono::milliseconds service_query_pause{1000};  // installed but not yet running
  std::chrono::milliseconds service_stop_check{1000};   // eleven of these bound the wait for a stop
  // A service started without a manager has this long to take its instance lock.
  std::chrono::milliseconds service_lock_wait{10000};
  std::chrono::milliseconds service_lock_step{50};  // between looks at the lock
  std::chrono::milliseconds tray_animation{150};
  std::chrono::milliseconds update_countdown{1000};
  std::chrono::milliseconds login_dialog_delay{2000};  // first showing of the login dialog
  int connect_max_age = 24;  // ticks a pending question may wait before it is refused
};

// The product's web pages the tray menu opens. There is no web host of ours, so they are empty
// by default; an item whose page has no address is disabled.
struct MainWindowPages {
  std::string web_site;   // opened by a click on the update balloon
  std::string web_host;   // "/download.html" and "/faq.html" live there
  std::string blog_host;  // "/book" lives there
};
