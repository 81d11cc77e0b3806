// A real miniupnpd (Debian's miniupnpd-nftables) as the LAN's gateway, in a router network
// namespace of its own. Made from inside a namespace of EnterNetNamespace: that namespace
// becomes the PC's LAN side (lan0, 192.168.1.23/24, default route via the router at
// 192.168.1.1); the router's WAN side is a veth of its own at 11.12.13.14.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

class UpnpRouter {
 public:
  struct Lease {
    std::string protocol;
    int external_port = 0;
    std::string internal_client;
    int internal_port = 0;
    std::string description;
    bool operator==(const Lease&) const = default;
  };

  // Starts the router with its config, rules and lease file in dir; permission lines go before
  // the "allow the LAN" rule, leases are the mappings it has at start. Waits until the daemon
  // answers a search on the LAN. nullopt with why in *error; the text starts with "cannot run
  // here: " when this machine lacks the namespaces or the programs.
  static std::optional<UpnpRouter> Start(const std::string& dir,
                                         const std::vector<std::string>& permissions,
                                         const std::vector<Lease>& leases, std::string* error);
  UpnpRouter(UpnpRouter&& other) noexcept;
  UpnpRouter& operator=(UpnpRouter&&) = delete;
  ~UpnpRouter();  // ends the daemon

  // The mappings the daemon holds now, from its lease file.
  std::vector<Lease> Leases() const;

 private:
  UpnpRouter(pid_t pid, std::string dir) : pid_(pid), dir_(std::move(dir)) {}
  pid_t pid_ = -1;
  std::string dir_;
};

// "TCP 61639 192.168.1.23:15002 Vardel\n" per lease: for comparing in one go.
std::string LeaseLines(const std::vector<UpnpRouter::Lease>& leases);
