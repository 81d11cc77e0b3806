// Opening an address in the user's browser, or a folder in the user's file manager.
#pragma once

#include <memory>
#include <string>

class DesktopOpener {
 public:
  virtual ~DesktopOpener() = default;
  // Hands target (an address or a path, as one argument) to the desktop and returns without
  // waiting; false when that could not be started.
  virtual bool Open(const std::string& target) = 0;
};

// Through xdg-open, itself a bare name taken from the system folders or a path (tests).
std::unique_ptr<DesktopOpener> MakeDesktopOpener(const std::string& program = "xdg-open");
