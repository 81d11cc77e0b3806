/*
 * Hands out the GUI's platform layers from one shared set. Each getter passes its member and a
 * maker to LayerOf, which fills an empty slot under the lock and returns a shared pointer.
 * SetGuiPlatform swaps the whole set, so slots left null are filled again at their next use.
 */
#include "gui/app/gui_platform.h"

#include <mutex>

namespace {

std::mutex g_lock;
GuiPlatform g_layers;

// The layer in member, made by make when none is there yet.
template <class Layer, class Make>
std::shared_ptr<Layer> LayerOf(std::shared_ptr<Layer> GuiPlatform::*member, Make make) {
  // The lock is held while make runs, so two threads cannot build the same layer twice. A maker
  // must not call one of these getters, since the mutex is not recursive.
  std::lock_guard guard(g_lock);
  std::shared_ptr<Layer>& layer = g_layers.*member;
  if (!layer) layer = make();
  return layer;
}

}  // namespace

void SetGuiPlatform(GuiPlatform layers) {
  std::lock_guard guard(g_lock);
  // Callers that still hold a layer from the former set keep it alive and go on using it.
  g_layers = std::move(layers);
}

std::shared_ptr<ServiceManager> GuiServiceManager() {
  return LayerOf(&GuiPlatform::service_manager, [] { return MakeUserServiceManager(); });
}

std::shared_ptr<ElevatedRunner> GuiElevatedRunner() {
  return LayerOf(&GuiPlatform::elevated_runner, [] { return MakeElevatedRunner(); });
}

std::shared_ptr<DesktopOpener> GuiDesktopOpener() {
  return LayerOf(&GuiPlatform::desktop_opener, [] { return MakeDesktopOpener(); });
}

std::shared_ptr<ProcessTable> GuiProcessTable() {
  return LayerOf(&GuiPlatform::process_table, [] { return MakeProcessTable(); });
}

std::shared_ptr<LoginSession> GuiLoginSession() {
  return LayerOf(&GuiPlatform::login_session, [] { return MakeLoginSession(); });
}

std::shared_ptr<NetworkStatus> GuiNetworkStatus() {
  return LayerOf(&GuiPlatform::network_status, [] { return MakeNetworkStatus(); });
}

std::shared_ptr<Registry> GuiRegistry() {
  return LayerOf(&GuiPlatform::registry,
                 [] { return std::shared_ptr<Registry>(MakeIniRegistry(RegistryFile())); });
}

std::shared_ptr<HostedNetwork> GuiHostedNetwork() {
  return LayerOf(&GuiPlatform::hosted_network, [] { return MakeNmcliHostedNetwork(); });
}
