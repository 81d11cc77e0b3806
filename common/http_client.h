// Sends one HTML form by HTTP POST (libcurl) and returns the page's reply as text.
#pragma once

#include <string>

// Results of CHttpClient::Post.
constexpr int kPostOk = 0;          // sent, and the whole reply read (whatever its status)
constexpr int kPostFailed = 1;      // name, connection, certificate or read error
constexpr int kPostTimedOut = 2;    // a time-out
constexpr int kPostBadUrl = -1;     // not an http or https address; nothing sent

class CHttpClient {
 public:
  // connect_timeout_ms: 30000 in the GUI, 10000 in the command tool. idle_timeout_ms: how
  // long a reply may stall before the request counts as timed out.
  explicit CHttpClient(long connect_timeout_ms, long idle_timeout_ms = 30000);
  virtual ~CHttpClient();
  CHttpClient(const CHttpClient&) = delete;
  CHttpClient& operator=(const CHttpClient&) = delete;

  // body: the form text, already URL-encoded by the caller; null or empty sends no content.
  // status, when given, gets the reply's HTTP status (0 when no reply came).
  int Post(const std::string& url, const char* body, std::string& reply, long* status = nullptr);

 private:
  long connect_timeout_ms_;
  long idle_timeout_ms_;
};
