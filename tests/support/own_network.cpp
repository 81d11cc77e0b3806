// Linked into the test programs that run VardelClient: the program and everything it starts
// live in a network namespace of their own, so what the service sends to the LAN (the UPnP
// gateway search at log-in) stays on this machine.
#include <gtest/gtest.h>

#include "tests/support/net_namespace.h"

namespace {

class OwnNetwork : public testing::Environment {
 public:
  void SetUp() override {
    if (!EnterOwnNetwork())
      // The service would search the real LAN, which tests never send to.
      GTEST_SKIP() << "no network namespace can be made here; tests that run VardelClient skip";
  }
};

[[maybe_unused]] testing::Environment* const kOwnNetwork =
    testing::AddGlobalTestEnvironment(new OwnNetwork);

}  // namespace
