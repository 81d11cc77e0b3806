/*
 * Asks the network status inside network namespaces built from lists of arguments, and carries the
 * answer back as "1" or "0". The cases differ only in which adapters exist and are up.
 */
#include "platform/network_status.h"

#include <gtest/gtest.h>

#include "tests/support/net_namespace.h"

namespace {

// In a network namespace of the test's own, with the adapters each case makes.
TEST(NetworkStatus, AliveWithAnUpAdapterThatHasAnAddress) {
  using Setup = std::vector<std::vector<std::string>>;
  const Setup veth = {{"link", "add", "w0", "type", "veth", "peer", "name", "w1"},
                      {"addr", "add", "10.7.7.7/24", "dev", "w0"}};
  // A copy, so the "adapter down" case keeps the same pair and address without the link being
  // raised.
  Setup veth_up = veth;
  veth_up.push_back({"link", "set", "w0", "up"});
  struct Case {
    const char* name;
    Setup setup;
    bool alive;
  } cases[] = {
      {"loopback only", {{"link", "set", "lo", "up"}}, false},
      {"adapter down", veth, false},
      {"adapter up", veth_up, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto alive = InNetNamespace(c.setup, [] { return MakeNetworkStatus()->IsAlive() ? "1" : "0"; });
    // No value means the namespace could not be set up; the skip leaves the whole test, not just
    // this case.
    if (!alive) GTEST_SKIP() << "no network namespace or veth here";
    EXPECT_EQ(*alive, c.alive ? "1" : "0");
  }
}

}  // namespace
