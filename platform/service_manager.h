// Installing, removing and running the service under the system's service manager.
#pragma once

#include <memory>
#include <string>

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  virtual bool IsInstalled(const std::string& name) = 0;
  // The service starts by itself with the system (or the user's login).
  virtual bool IsEnabled(const std::string& name) = 0;
  // Registers program to start automatically as "<program>" "-r" "<name>".
  virtual bool Install(const std::string& name, const std::string& program) = 0;
  virtual bool Uninstall(const std::string& name) = 0;
  // The service is running (or starting) now.
  virtual bool IsActive(const std::string& name) = 0;
  // Asks the manager to stop the service and waits until it has stopped; false when it still
  // runs afterwards.
  virtual bool Stop(const std::string& name) = 0;
  // Tells the manager that the service is up, or stopping.
  virtual void NotifyReady() = 0;
  virtual void NotifyStopping() = 0;
};

// Letters, digits and "_ . @ -", 1 to 49 characters: safe in a file name and a command.
bool IsValidServiceName(const std::string& name);

// The systemd implementation: a user unit for a normal user, a system unit for root. The unit
// folder and the systemctl program can be overridden with VARDEL_UNIT_DIR and VARDEL_SYSTEMCTL.
std::unique_ptr<ServiceManager> MakeServiceManager();
