// Whether the machine has a network at all, as far as it can tell by itself.
#pragma once

#include <memory>

class NetworkStatus {
 public:
  virtual ~NetworkStatus() = default;
  virtual bool IsAlive() = 0;
};

// An adapter that is up, not loopback, with an IPv4 or IPv6 address (HasNetworkAddress).
std::unique_ptr<NetworkStatus> MakeNetworkStatus();
