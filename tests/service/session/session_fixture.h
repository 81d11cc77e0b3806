// A service database in a temporary installation folder, the process-wide values the session
// puts on the wire set to known texts, short time-outs and the service log in the folder.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "service/state/service_times.h"
#include "tests/support/bytes.h"
#include "tests/service/db/db_fixture.h"
#include "tests/support/fake_device_server.h"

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
// "same", or where two byte vectors first differ.
std::string FirstDifference(const Bytes& actual, const Bytes& expected);
