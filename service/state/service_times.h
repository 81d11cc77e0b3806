// Every timer and time-out of the device session, the phone's device requests and the relay
// link with its relayed transfers, in one place. Process tests shorten them through
// VARDEL_TIMES, e.g. "heartbeat_ms=300,no_account_ms=50"; unit tests set g_ServiceTimes directly.
#pragma once

#include <chrono>
#include <string_view>

struct ServiceTimes {
  std::chrono::milliseconds heartbeat_period{60000};  // between two heartbeat passes
  std::chrono::milliseconds stop_poll{1000};          // sleeps test the stop flag this often
  std::chrono::milliseconds no_account_poll{5000};    // heartbeat without a stored account
  std::chrono::milliseconds address_retry{5000};      // heartbeat when the server won't resolve
  std::chrono::milliseconds server_connect{5000};     // one-shot request and server probe
  std::chrono::milliseconds server_send{5000};
  std::chrono::milliseconds server_recv{5000};
  std::chrono::milliseconds hibernate_delay{5000};    // after the log-out, before hibernating
  std::chrono::milliseconds gui_send{1000};           // device login question to the GUI
  std::chrono::milliseconds gui_recv{30000};
  std::chrono::seconds mobile_window{60};             // a phone heartbeat this recent counts
  std::chrono::milliseconds relay_retry{30000};       // relay task: between two connections
  std::chrono::milliseconds relay_register{30000};    // relay registration repeated
  std::chrono::milliseconds relay_stall{30000};       // relay taking nothing of a full output
  std::chrono::milliseconds relay_full_step{100};     // relay download: wait per "cache full"
  std::chrono::milliseconds relay_full_limit{30000};  //   ends once the waits exceed this
  std::chrono::milliseconds relay_reconnect_step{2000};    // relay download: after a failed send
  std::chrono::milliseconds relay_reconnect_limit{30000};  //   ends once the steps exceed this
  std::chrono::milliseconds fetch_pause{5000};        // relay upload fetch: between connections
  std::chrono::milliseconds fetch_backoff{100};       //   first wait after a refused fetch
  std::chrono::milliseconds fetch_backoff_limit{10001};  //   a doubled wait past this ends it
  std::chrono::milliseconds fetch_wait{100};          //   first wait when nothing is waiting,
  std::chrono::milliseconds fetch_wait_limit{5000};   //   doubled up to this; data resets it
  std::chrono::milliseconds relay_upload_idle{300000};  // relayed upload without data: closed
  std::chrono::milliseconds tiding_period{60000};     // photo sorting: between two passes
  std::chrono::milliseconds tiding_settle{60000};     //   files modified since are left alone
  std::chrono::milliseconds http_recv{30000};  // HTTP: the whole request must arrive in this
  std::chrono::milliseconds http_send{60000};  // HTTP: a reply that moves nothing this long ends
                                               //   (a 4 KiB/s reader with a 128 KiB buffer
                                               //   is seen to move only every ~32 s)
  std::chrono::milliseconds http_drain{1000};  // HTTP: after the reply, waiting for the close
  std::chrono::milliseconds http_still{1000};  // HTTP, all slots taken and a client waiting:
                                               //   a connection standing still this long yields
  std::chrono::milliseconds http_read_still{1500};  //   a reply whose reader took nothing this
                                                    //   long yields (a slow reader's window
                                                    //   reopens in steps; see LookForDrain)
  std::chrono::milliseconds wakeup_period{10000};     // LAN wake-up broadcasts
  std::chrono::milliseconds upnp_discover{2000};      // UPnP: waiting for gateways to answer
  std::chrono::milliseconds p2p_socket{5000};         // P2P port: send and receive time-outs
  std::chrono::milliseconds p2p_heartbeat{10000};     //   between two heartbeats
  std::chrono::milliseconds p2p_resolve_retry{30000};  //  P2P server name did not resolve
  std::chrono::milliseconds p2p_half_open{5000};      //   a punching phone that never began
                                                      //   its rendezvous is forgotten
  std::chrono::milliseconds p2p_rendezvous{2000};     //   a rendezvous not done by then is muted
  size_t p2p_peer_limit = 64;                         // UDT channels held at once (muted
                                                      //   rendezvous not counted)
  size_t p2p_muted_limit = 80;                        // rendezvous running or muted (each
                                                      //   holds three threads until UDT's end)
  std::chrono::milliseconds p2p_udt_silence{5000};    // UDT process not answering: restarted
  std::chrono::milliseconds p2p_udt_restart{1000};    //   first wait before a restart, doubled
                                                      //   up to 30 s while it keeps failing
  size_t p2p_half_open_per_address = 4;               // phones half open at once from one address
  std::chrono::milliseconds db_commit_delay{0};  // test seam: each queued-write commit this slower
};

// Starts from the defaults above with VARDEL_TIMES applied.
extern ServiceTimes g_ServiceTimes;

// Applies "name=value,..." to times; unknown names and bad values are left out. Names:
// heartbeat_ms, stop_poll_ms, no_account_ms, address_retry_ms, connect_ms, send_ms, recv_ms,
// hibernate_ms, gui_send_ms, gui_recv_ms, mobile_window_s, relay_retry_ms, relay_register_ms,
// relay_stall_ms, relay_full_step_ms, relay_full_limit_ms, relay_reconnect_step_ms,
// relay_reconnect_limit_ms, fetch_pause_ms, fetch_backoff_ms, fetch_backoff_limit_ms,
// fetch_wait_ms, fetch_wait_limit_ms, relay_upload_idle_ms, tiding_ms, tiding_settle_ms,
// http_recv_ms, http_send_ms, http_drain_ms, http_still_ms, http_read_still_ms, wakeup_ms,
// upnp_discover_ms,
// p2p_socket_ms, p2p_heartbeat_ms, p2p_resolve_ms, p2p_half_open_ms, p2p_rendezvous_ms,
// p2p_udt_silence_ms, p2p_udt_restart_ms, p2p_peers, p2p_muted, p2p_per_address,
// db_commit_delay_ms.
void ApplyServiceTimes(std::string_view settings, ServiceTimes& times);

// Sleeps for total in steps of at most g_ServiceTimes.stop_poll, testing the stop flag before
// each step. False when the stop flag ended the wait.
bool SleepUnlessStopped(std::chrono::milliseconds total);
