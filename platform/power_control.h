// Putting the PC into hibernation.
#pragma once

#include <memory>

class PowerControl {
 public:
  virtual ~PowerControl() = default;
  // Starts hibernation; false when the system refused or could not be asked.
  virtual bool Hibernate() = 0;
};

// Through logind: "systemctl hibernate" (the program can be overridden with VARDEL_SYSTEMCTL).
std::unique_ptr<PowerControl> MakePowerControl();
