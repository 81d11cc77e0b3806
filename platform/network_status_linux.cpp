/*
 * Answers each IsAlive call with a new HasNetworkAddress query, so no earlier answer is reused.
 */
#include "platform/net_info.h"
#include "platform/network_status.h"

namespace {

class AdapterNetworkStatus : public NetworkStatus {
 public:
  bool IsAlive() override { return HasNetworkAddress(); }
};

}  // namespace

std::unique_ptr<NetworkStatus> MakeNetworkStatus() {
  return std::make_unique<AdapterNetworkStatus>();
}
