// Process-wide settings of the GUI's service link: ports, time-outs and the address of the
// product's web server. The start-up fills them before the request object is
// made; tests point them at their own stand-ins.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "common/gui_protocol.h"

struct LinkSettings {
  uint16_t service_port = SERVICE_PORT;  // the service's local request port
  uint16_t gui_port = GUI_PORT;          // the call-back listener on 127.0.0.1
  std::chrono::milliseconds request_send_timeout{500};
  std::chrono::milliseconds request_recv_timeout{1000};
  std::chrono::milliseconds listener_timeout{10000};  // send and receive on pushed connections
  // The listener rests this long after an accept error that would repeat at once (no free
  // descriptor, no memory).
  std::chrono::milliseconds accept_error_pause{1000};
  std::chrono::milliseconds network_check_interval{1000};
  // Pushed connections are read by at most this many threads; further connections wait in a
  // queue of at most max_pending_pushes and are closed beyond it.
  int push_threads = 4;
  int max_pending_pushes = 32;
  // Scheme and host of the product's web server ("WebHost"), e.g. "http://host:port"; empty
  // when not configured (the e-mail share request is then not sent).
  std::string web_server;
  long http_connect_timeout_ms = 30000;
};

LinkSettings& GetLinkSettings();
