// A tray that keeps nothing: the scenes show windows, not the desktop's tray.
#pragma once

#include "gui/widgets/tray_icon.h"

class NoTray final : public ITrayShell {
 public:
  bool Notify(TrayOperation, const TrayIconData&) override { return true; }
};
