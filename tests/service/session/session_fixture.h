// A service database in a temporary installation folder, the process-wide values the session
// puts on the wire set to known texts, short time-outs and the service log in the folder.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "service/host/service_times.h"
#include "tests/service/db/db_fixture.h"
#include "tests/support/fake_device_server.h"

using Bytes = std::vector<uint8_t>;

class SessionTest : public DbTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  void StoreAccount(const std::string& account, const std::string& password);
  // vd_svlist rows for the servers, in this order.
  void SetServerList(std::initializer_list<const FakeDeviceServer*> servers);
  std::string Log() const;
  // How many log lines hold text.
  int CountLog(const std::string& text) const;

  ServiceTimes saved_times_;
};

// Hand-written byte vectors.
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Text(const std::string& text, size_t width);  // NUL-padded, cut to width
Bytes Zeros(size_t count);
// "same", or where two byte vectors first differ.
std::string FirstDifference(const Bytes& actual, const Bytes& expected);
