// The service's local frame server on a free loopback port, run on a thread of its own for
// in-process tests; accepting starts once it is bound. Stopped and joined when it goes.
#pragma once

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "service/transport/local_server.h"

class LocalServerThread {
 public:
  LocalServerThread() {
    std::promise<uint16_t> bound;
    auto port = bound.get_future();
    thread_ = std::thread([&] { server_.Run(0, [&](uint16_t p) { bound.set_value(p); }); });
    if (port.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      server_.Stop();
      thread_.join();
      throw std::runtime_error("the local server did not bind");
    }
    port_ = port.get();
    server_.EnableAccept();
  }
  ~LocalServerThread() {
    server_.Stop();
    thread_.join();
  }
  LocalServerThread(const LocalServerThread&) = delete;
  LocalServerThread& operator=(const LocalServerThread&) = delete;

  int Port() const { return port_; }

 private:
  LocalServer server_;
  std::thread thread_;
  int port_ = 0;
};
