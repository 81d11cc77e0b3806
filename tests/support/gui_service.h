// The real service for the GUI's tests: VardelClient in an installation tree, logging on to a
// device-server stand-in and calling the GUI back on a given port.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/install_tree.h"

struct GuiServiceRun {
  std::unique_ptr<ChildProcess> process;
  int port = 0;  // the service's local port; 0 when it never said where it listens
};

// Sets the tree's ports and device server, starts the service with short network times and
// waits until its log names the port it bound.
GuiServiceRun StartServiceForGui(const InstallTree& tree, int device_server_port, int gui_port,
                                 const std::string& output_name,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
