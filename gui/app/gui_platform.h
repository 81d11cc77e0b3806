// The platform layers the GUI calls. Each real layer is made on first use; tests put fakes in
// their place.
#pragma once

#include <memory>

#include "gui/app/registry.h"

#include "platform/desktop_opener.h"
#include "platform/elevated_runner.h"
#include "platform/hosted_network.h"
#include "platform/login_session.h"
#include "platform/network_status.h"
#include "platform/process_table.h"
#include "platform/service_manager.h"

struct GuiPlatform {
  std::shared_ptr<ServiceManager> service_manager;
  std::shared_ptr<ElevatedRunner> elevated_runner;
  std::shared_ptr<DesktopOpener> desktop_opener;
  std::shared_ptr<ProcessTable> process_table;
  std::shared_ptr<LoginSession> login_session;
  std::shared_ptr<NetworkStatus> network_status;
  std::shared_ptr<Registry> registry;
  std::shared_ptr<HostedNetwork> hosted_network;
};

// Replaces the layers in use; a null member stands for the real layer.
void SetGuiPlatform(GuiPlatform layers);

std::shared_ptr<ServiceManager> GuiServiceManager();
std::shared_ptr<ElevatedRunner> GuiElevatedRunner();
std::shared_ptr<DesktopOpener> GuiDesktopOpener();
std::shared_ptr<ProcessTable> GuiProcessTable();
std::shared_ptr<LoginSession> GuiLoginSession();
std::shared_ptr<NetworkStatus> GuiNetworkStatus();
// Over RegistryFile(), as it is when first asked for.
std::shared_ptr<Registry> GuiRegistry();
// The Wi-Fi hotspot over nmcli.
std::shared_ptr<HostedNetwork> GuiHostedNetwork();
