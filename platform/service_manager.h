// Installing, removing and running the service under the system's service manager.
#pragma once

#include <memory>
#include <optional>
#include <string>

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  virtual bool IsInstalled(const std::string& name) = 0;
  // The service starts by itself with the system (or the user's login).
  virtual bool IsEnabled(const std::string& name) = 0;
  // Registers program to start automatically as "<program>" "-r" "<name>", with description as
  // the unit's one-line description.
  virtual bool Install(const std::string& name, const std::string& program,
                       const std::string& description) = 0;
  virtual bool Uninstall(const std::string& name) = 0;
  // The service is running (or starting) now.
  virtual bool IsActive(const std::string& name) = 0;
  // The same, or nullopt when no manager answers (a desktop, container or WSL without a user
  // service manager): the service then has to be started without one.
  virtual std::optional<bool> QueryActive(const std::string& name) { return IsActive(name); }
  // Asks the manager to stop the service and waits until it has stopped; false when it still
  // runs afterwards.
  virtual bool Stop(const std::string& name) = 0;
  // Asks the manager to start the service; true when it reports the start done.
  virtual bool Start(const std::string& name) = 0;
  // The service starts by itself (enable) or only when asked (disable); true on success.
  virtual bool Enable(const std::string& name) = 0;
  virtual bool Disable(const std::string& name) = 0;

  // A unit of that name installed for the whole machine (by root, for packagers), as seen from a
  // manager of the user's own units; the GUI reads it but never changes it. A manager that
  // works on the machine's units itself sees none.
  struct SystemUnit {
    bool installed = false;
    bool active = false;   // running or starting, as IsActive
    bool enabled = false;  // starts by itself, as IsEnabled
  };
  virtual SystemUnit ReadSystemUnit(const std::string& name) = 0;

  // Tells the manager that the service is up, or stopping.
  virtual void NotifyReady() = 0;
  virtual void NotifyStopping() = 0;
};

// Where no manager answers: starts program (the service, in console mode) detached, in a
// session of its own, with an argument vector; false when it cannot be started. It is watched
// by its instance lock.
bool StartServiceProgram(const std::string& program);

// Letters, digits and "_ . @ -", 1 to 49 characters: safe in a file name and a command.
bool IsValidServiceName(const std::string& name);

// The systemd implementation: a user unit for a normal user, a system unit for root. The unit
// folder and the systemctl program can be overridden with VARDEL_UNIT_DIR and VARDEL_SYSTEMCTL.
std::unique_ptr<ServiceManager> MakeServiceManager();
// The same over the user's own units whoever runs it: the GUI's view, which never asks for root.
std::unique_ptr<ServiceManager> MakeUserServiceManager();
