// A stand-in for the product's web server (cpp-httplib) on 127.0.0.1: it records every form
// posted to it and answers with a scripted page, or stalls until it is stopped.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

struct WebReply {
  int status = 200;
  std::string body;
  std::string content_type = "text/html";
  bool stall = false;  // send nothing until the server is stopped
};

struct PostedForm {
  std::string path;
  std::string body;
  std::string content_type;
  std::string accept;
  std::string user_agent;
};

class FakeWebServer {
 public:
  FakeWebServer();
  ~FakeWebServer();
  FakeWebServer(const FakeWebServer&) = delete;
  FakeWebServer& operator=(const FakeWebServer&) = delete;

  int Port() const { return port_; }
  std::string Base() const;  // "http://127.0.0.1:port"
  void Reply(WebReply reply);
  std::vector<PostedForm> Forms() const;
  bool WaitForms(size_t count) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex lock_;
  mutable std::condition_variable event_;
  bool stopping_ = false;
  WebReply reply_;
  std::vector<PostedForm> forms_;
};
