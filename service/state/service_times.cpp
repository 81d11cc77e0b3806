/*
 * Holds the service's timers and a wait that can be cut short. The global set of times is built
 * before main from the defaults and the environment, through the same parser that callers can use
 * on a set of their own. The wait takes its step from that set and watches the global stop flag
 * between sleeps.
 */
#include "service/state/service_times.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "common/time_settings.h"
#include "service/state/globals.h"

namespace {

ServiceTimes TimesFromEnvironment() {
  ServiceTimes times;
  if (const char* text = std::getenv("VARDEL_TIMES")) ApplyServiceTimes(text, times);
  return times;
}

}  // namespace

ServiceTimes g_ServiceTimes = TimesFromEnvironment();

void ApplyServiceTimes(std::string_view settings, ServiceTimes& times) {
  using std::chrono::milliseconds;
  struct Field {
    std::string_view name;
    milliseconds ServiceTimes::*ms;
  };
  // The table pairs a setting's name with a pointer to the member it changes, so a new millisecond
  // timer needs one more row here. Being local to the function, it is ready even for the call made
  // while globals are still being initialised.
  static const Field kFields[] = {
      {"heartbeat_ms", &ServiceTimes::heartbeat_period},
      {"stop_poll_ms", &ServiceTimes::stop_poll},
      {"no_account_ms", &ServiceTimes::no_account_poll},
      {"address_retry_ms", &ServiceTimes::address_retry},
      {"connect_ms", &ServiceTimes::server_connect},
      {"send_ms", &ServiceTimes::server_send},
      {"recv_ms", &ServiceTimes::server_recv},
      {"hibernate_ms", &ServiceTimes::hibernate_delay},
      {"gui_send_ms", &ServiceTimes::gui_send},
      {"gui_recv_ms", &ServiceTimes::gui_recv},
      {"relay_retry_ms", &ServiceTimes::relay_retry},
      {"relay_register_ms", &ServiceTimes::relay_register},
      {"relay_stall_ms", &ServiceTimes::relay_stall},
      {"relay_full_step_ms", &ServiceTimes::relay_full_step},
      {"relay_full_limit_ms", &ServiceTimes::relay_full_limit},
      {"relay_reconnect_step_ms", &ServiceTimes::relay_reconnect_step},
      {"relay_reconnect_limit_ms", &ServiceTimes::relay_reconnect_limit},
      {"fetch_pause_ms", &ServiceTimes::fetch_pause},
      {"fetch_backoff_ms", &ServiceTimes::fetch_backoff},
      {"fetch_backoff_limit_ms", &ServiceTimes::fetch_backoff_limit},
      {"fetch_wait_ms", &ServiceTimes::fetch_wait},
      {"fetch_wait_limit_ms", &ServiceTimes::fetch_wait_limit},
      {"relay_upload_idle_ms", &ServiceTimes::relay_upload_idle},
      {"tiding_ms", &ServiceTimes::tiding_period},
      {"tiding_settle_ms", &ServiceTimes::tiding_settle},
      {"http_recv_ms", &ServiceTimes::http_recv},
      {"http_send_ms", &ServiceTimes::http_send},
      {"http_drain_ms", &ServiceTimes::http_drain},
      {"http_still_ms", &ServiceTimes::http_still},
      {"http_read_still_ms", &ServiceTimes::http_read_still},
      {"wakeup_ms", &ServiceTimes::wakeup_period},
      {"upnp_discover_ms", &ServiceTimes::upnp_discover},
      {"p2p_socket_ms", &ServiceTimes::p2p_socket},
      {"p2p_heartbeat_ms", &ServiceTimes::p2p_heartbeat},
      {"p2p_resolve_ms", &ServiceTimes::p2p_resolve_retry},
      {"p2p_half_open_ms", &ServiceTimes::p2p_half_open},
      {"p2p_rendezvous_ms", &ServiceTimes::p2p_rendezvous},
      {"p2p_udt_silence_ms", &ServiceTimes::p2p_udt_silence},
      {"p2p_udt_restart_ms", &ServiceTimes::p2p_udt_restart},
      {"db_commit_delay_ms", &ServiceTimes::db_commit_delay},
  };
  ForEachTimeSetting(settings, [&times](std::string_view name, long long value) {
    // The three peer limits are counts and the mobile window is in seconds, so they are handled
    // before the millisecond table.
    if (name == "p2p_peers") {
      times.p2p_peer_limit = static_cast<size_t>(value);
      return;
    }
    if (name == "p2p_muted") {
      times.p2p_muted_limit = static_cast<size_t>(value);
      return;
    }
    if (name == "p2p_per_address") {
      times.p2p_half_open_per_address = static_cast<size_t>(value);
      return;
    }
    if (name == "mobile_window_s") {
      times.mobile_window = std::chrono::seconds(value);
      return;
    }
    // With "heartbeat_ms=300" the matching row sets heartbeat_period to 300 ms; a name without a
    // row changes nothing.
    for (const Field& field : kFields)
      if (field.name == name) times.*field.ms = milliseconds(value);
  });
}

bool SleepUnlessStopped(std::chrono::milliseconds total) {
  // The step is at least 1 ms: with a stop_poll of zero, total would never shrink and the loop
  // would not end.
  const auto step = std::max(std::chrono::milliseconds(1), g_ServiceTimes.stop_poll);
  while (total.count() > 0) {
    if (g_StopFlag) return false;
    // With a step of 1000 ms, a total of 2500 ms is slept as 1000, 1000 and 500.
    auto now = std::min(step, total);
    std::this_thread::sleep_for(now);
    total -= now;
  }
  // Catches a stop that came during the last sleep; a zero or negative total skips the loop and
  // just reports the flag.
  return !g_StopFlag;
}
