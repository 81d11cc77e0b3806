// A stand-in web server (cpp-httplib, 127.0.0.1) that serves files by path, as the product's
// web host serves the update page, the installer and its signature, and the banner page. Each
// path answers as scripted (status, body, a redirect, a stall until the server stops, or a body
// without end);
// every request is counted with its query.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

struct FileReply {
  int status = 200;
  std::string body;
  std::string location;  // with a 3xx status: the redirect's target
  bool stall = false;    // answer nothing until the server stops
  // Send a body without end (in chunks, until the client goes; 128 MiB at most, so that a
  // client that never stops still ends).
  bool endless = false;
};

inline FileReply Answer(int status, std::string body) { return {status, std::move(body), {}, false}; }
inline FileReply Redirect(std::string location) { return {302, {}, std::move(location), false}; }
inline FileReply Stall() { return {200, {}, {}, true}; }
inline FileReply Endless() { return {200, {}, {}, false, true}; }

struct FileRequest {
  std::string path;
  std::string query;  // "L=en"
};

class FakeFileServer {
 public:
  FakeFileServer();
  ~FakeFileServer();
  FakeFileServer(const FakeFileServer&) = delete;
  FakeFileServer& operator=(const FakeFileServer&) = delete;

  std::string Host() const;                   // "127.0.0.1:port"
  std::string Url(const std::string& path) const;  // "http://127.0.0.1:port" + path
  // What path answers; a path without a reply answers 404.
  void Serve(const std::string& path, FileReply reply);
  std::vector<FileRequest> Requests() const;
  size_t Count(const std::string& path) const;
  // Waits (5 s at most) until path has been asked count times.
  bool WaitCount(const std::string& path, size_t count) const;
  // The most bytes one endless answer of path got out to its client.
  uint64_t LargestEndlessAnswer(const std::string& path) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex lock_;
  mutable std::condition_variable event_;
  bool stopping_ = false;
  std::map<std::string, FileReply> replies_;
  std::vector<FileRequest> requests_;
  std::map<std::string, uint64_t> largest_endless_;
};
