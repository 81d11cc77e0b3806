/*
 * Keeps the one settings object, built on the first call.
 */
#include "gui/link/link_settings.h"

LinkSettings& GetLinkSettings() {
  static LinkSettings settings;
  return settings;
}
