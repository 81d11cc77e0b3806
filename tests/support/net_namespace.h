// Running a piece of a test in a child process, there in new user and network namespaces set
// up with "ip" commands: the adapters seen there are the test's own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// Runs fn in a child process and returns what it gave; nullopt when it gave nothing.
// with_child, when given, runs here meanwhile with the child's pid.
std::optional<std::string> InChild(const std::function<std::optional<std::string>()>& fn,
                                   const std::function<void(pid_t)>& with_child = {});

// Runs "ip" with the given arguments; true when it succeeded.
bool RunIp(const std::vector<std::string>& command);

// Puts the calling process into new user and network namespaces and runs the given "ip"
// commands there. False when no namespace can be made here.
bool EnterNetNamespace(const std::vector<std::vector<std::string>>& setup);

// The network of a process that runs VardelClient: loopback and one veth pair with an address,
// so the service finds a MAC and a local address, and no default route, so what it sends to the
// LAN stays on this machine. False when no namespace can be made here. The process must still
// have a single thread.
bool EnterOwnNetwork();

// Runs fn in a child process inside new user and network namespaces, after the given "ip"
// commands. nullopt when no namespace can be made here.
std::optional<std::string> InNetNamespace(const std::vector<std::vector<std::string>>& setup,
                                          const std::function<std::string()>& fn);

// From inside a namespace made by the above: runs fn in a child process in a further network
// namespace, after moving the given links of this one there and running the given "ip"
// commands there. moved, when given, runs here once the links are gone. nullopt when any step
// fails.
std::optional<std::string> InNestedNetNamespace(const std::vector<std::string>& links,
                                                const std::vector<std::vector<std::string>>& setup,
                                                const std::function<std::string()>& fn,
                                                const std::function<void()>& moved = {});
