// Linked into the test programs that run VardelClient: the program and everything it starts
// live in a network namespace of their own, so what the service sends to the LAN (the UPnP
// gateway search at log-in) stays on this machine. The namespace has loopback and one veth
// pair with an address, so the service still finds a MAC and a local address; it has no
// default route, so a search ends without an answer.
#include <gtest/gtest.h>

#include "tests/support/net_namespace.h"

namespace {

class OwnNetwork : public testing::Environment {
 public:
  void SetUp() override {
    if (!EnterNetNamespace({{"link", "set", "lo", "up"},
                            {"link", "add", "vd0", "type", "veth", "peer", "name", "vd1"},
                            {"addr", "add", "10.203.0.2/24", "dev", "vd0"},
                            {"link", "set", "vd0", "up"},
                            {"link", "set", "vd1", "up"}}))
      // The service would search the real LAN, which tests never send to.
      GTEST_SKIP() << "no network namespace can be made here; tests that run VardelClient skip";
  }
};

[[maybe_unused]] testing::Environment* const kOwnNetwork =
    testing::AddGlobalTestEnvironment(new OwnNetwork);

}  // namespace
