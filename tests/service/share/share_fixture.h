// Share requests on a local server: the GUI stand-in from 127.0.0.1, a phone on 127.0.0.2, the
// stand-in share server as the current device server, a shared folder and a stored account.
// Request bodies are written here byte by byte from the protocol tables.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/local_server_thread.h"
#include "tests/service/session/session_fixture.h"
#include "tests/support/fake_share_server.h"
#include "tests/support/gui_client.h"
#include "tests/support/phone_client.h"

inline const std::string kShareAccount = "me@example.com";
inline const std::string kSharePassword = "hash-of-me";

// Friend slots of 32 bytes each.
Bytes Slots(const std::vector<std::string>& friends);
// 0x4001: 428-byte head, then the slots; count defaults to the number of friends.
Bytes ShareBody(uint16_t mode, uint32_t time, const std::string& path,
                const std::string& description, const std::vector<std::string>& friends = {},
                int count = -1);
// 0x4002: 516-byte head, then the slots.
Bytes CancelBody(const std::string& path, uint16_t mode,
                 const std::vector<std::string>& friends = {}, int count = -1);
// 0x4006 (104 bytes) and 0x4008/0x4015 (70 bytes).
Bytes ListBody(uint16_t mode, const std::string& key_or_friend);
Bytes AllSharesBody(uint16_t mode);
// A NUL-padded text field.
std::string Field(const Bytes& bytes, size_t offset, size_t width);

class ShareTest : public SessionTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A vd_share_file row.
  void AddRow(const std::string& path, const std::string& mode, const std::string& to,
              const std::string& key, const std::string& from = kShareAccount,
              const std::string& start = "2013-01-01", const std::string& time = "7",
              const std::string& description = "");
  int Rows(const std::string& where = "1");
  // A phone on the LAN; logged in when asked.
  std::unique_ptr<PhoneClient> Phone(bool logged_in);
  // The reply bodies the phone got for the request, in order; none when a heartbeat sent
  // behind the request was answered first.
  std::vector<Bytes> PhoneAsk(PhoneClient& phone, uint16_t opcode, const Bytes& body);
  GuiClient& Gui() { return *gui_; }
  // The reply bodies the GUI stand-in got, in order (each reply must repeat the request's
  // opcode and id).
  std::vector<Bytes> GuiAsk(uint16_t opcode, const Bytes& body);

  FakeShareServer server_;
  std::string shared_;   // a folder in vd_share
  std::string outside_;  // a folder that is not shared
  std::unique_ptr<LocalServerThread> local_;
  int port_ = 0;
  std::unique_ptr<GuiClient> gui_;
};
