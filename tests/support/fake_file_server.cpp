/*
 * Serves scripted HTTP answers on a free loopback port with cpp-httplib. One catch-all GET handler
 * records the request, looks up its path and answers, stalls or streams; an unknown path gets a
 * 404. Handlers run on the library's threads, so lock_ guards the replies, the records and the
 * stop flag, while event_ tells WaitCount about new requests and stalled handlers about the stop.
 */
#include "tests/support/fake_file_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

FakeFileServer::FakeFileServer() : server_(std::make_unique<httplib::Server>()) {
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    FileReply reply;
    {
      std::unique_lock lock(lock_);
      std::string query;
      // Rebuilt from the parsed parameters, which are sorted by name: b=2&a=1 is recorded as
      // a=1&b=2.
      for (const auto& [name, value] : request.params)
        query += (query.empty() ? "" : "&") + name + "=" + value;
      requests_.push_back({request.path, query});
      event_.notify_all();
      auto it = replies_.find(request.path);
      if (it == replies_.end()) {
        reply.status = 404;
        reply.body = "not found";
      } else {
        // Copied, because the answer is built after the lock is released and Serve may replace the
        // entry by then.
        reply = it->second;
      }
      // The wait releases lock_, so other requests go on while this one hangs until the destructor
      // runs.
      if (reply.stall) event_.wait(lock, [this] { return stopping_; });
    }
    response.status = reply.status;
    if (!reply.location.empty()) response.set_header("Location", reply.location);
    if (!reply.endless) {
      response.set_content(reply.body, "application/octet-stream");
      return;
    }
    // Shared, because the provider runs after this handler has returned.
    auto sent = std::make_shared<uint64_t>(0);
    response.set_chunked_content_provider(
        "application/octet-stream",
        [this, sent, path = request.path](size_t, httplib::DataSink& sink) {
          static const std::string kChunk(64 * 1024, 'e');
          {
            std::lock_guard lock(lock_);
            if (stopping_) return false;
          }
          // Ends the stream after 2048 chunks of 64 KiB for a client that keeps reading.
          if (*sent >= 128u * 1024 * 1024) {
            sink.done();
            return true;
          }
          // A failed write means the client has gone; that chunk isn't counted.
          if (!sink.write(kChunk.data(), kChunk.size())) return false;
          *sent += kChunk.size();
          std::lock_guard lock(lock_);
          uint64_t& largest = largest_endless_[path];
          largest = std::max(largest, *sent);
          return true;
        });
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake file server cannot listen");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop before the listening loop runs would be lost and the loop would never end: the
  // server is ready only once it listens.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeFileServer::~FakeFileServer() {
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
  }
  // Must come before the join: a stalled handler would otherwise never return, and the listening
  // thread waits for its handlers.
  event_.notify_all();
  server_->stop();
  thread_.join();
}

std::string FakeFileServer::Host() const { return "127.0.0.1:" + std::to_string(port_); }
std::string FakeFileServer::Url(const std::string& path) const { return "http://" + Host() + path; }

void FakeFileServer::Serve(const std::string& path, FileReply reply) {
  std::lock_guard lock(lock_);
  replies_[path] = std::move(reply);
}

std::vector<FileRequest> FakeFileServer::Requests() const {
  std::lock_guard lock(lock_);
  return requests_;
}

size_t FakeFileServer::Count(const std::string& path) const {
  std::lock_guard lock(lock_);
  size_t count = 0;
  for (const FileRequest& request : requests_) count += request.path == path;
  return count;
}

uint64_t FakeFileServer::LargestEndlessAnswer(const std::string& path) const {
  std::lock_guard lock(lock_);
  auto it = largest_endless_.find(path);
  return it == largest_endless_.end() ? 0 : it->second;
}

bool FakeFileServer::WaitCount(const std::string& path, size_t count) const {
  std::unique_lock lock(lock_);
  return event_.wait_for(lock, std::chrono::seconds(5), [&] {
    size_t seen = 0;
    for (const FileRequest& request : requests_) seen += request.path == path;
    return seen >= count;
  });
}
