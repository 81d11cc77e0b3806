/*
 * Answers every POST with the reply set at that moment and keeps the form it carried. Handlers run
 * on the server's own threads, so the forms, the reply and the stop flag are shared under lock_.
 * One condition variable serves both WaitForms and stalled handlers, hence the notify_all calls.
 */
#include "tests/support/fake_web_server.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

FakeWebServer::FakeWebServer() : server_(std::make_unique<httplib::Server>()) {
  server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
    WebReply reply;
    {
      std::unique_lock lock(lock_);
      forms_.push_back({request.path, request.body, request.get_header_value("Content-Type"),
                        request.get_header_value("Accept"),
                        request.get_header_value("User-Agent")});
      event_.notify_all();
      reply = reply_;
      // The wait releases lock_, so other requests, Reply and Forms go on while this handler
      // stalls.
      if (reply.stall) event_.wait(lock, [this] { return stopping_; });
    }
    response.status = reply.status;
    response.set_content(reply.body, reply.content_type.c_str());
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake web server cannot listen");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

FakeWebServer::~FakeWebServer() {
  {
    std::lock_guard lock(lock_);
    // Stalled handlers must be woken first: the listening thread ends only after its handlers
    // return, so join would hang otherwise.
    stopping_ = true;
  }
  event_.notify_all();
  server_->stop();
  thread_.join();
}

std::string FakeWebServer::Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeWebServer::Reply(WebReply reply) {
  std::lock_guard lock(lock_);
  reply_ = std::move(reply);
}

std::vector<PostedForm> FakeWebServer::Forms() const {
  std::lock_guard lock(lock_);
  return forms_;
}

bool FakeWebServer::WaitForms(size_t count) const {
  std::unique_lock lock(lock_);
  // Counts the forms since construction, as none is ever removed.
  return event_.wait_for(lock, std::chrono::seconds(5), [&] { return forms_.size() >= count; });
}
