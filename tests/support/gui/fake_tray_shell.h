// A tray for tests: keeps the entries as a desktop's tray would (adding one that exists fails,
// changing or removing one that doesn't fails), records every call, and fails on request.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <vector>

#include "gui/widgets/tray_icon.h"

class FakeTrayShell final : public ITrayShell {
 public:
  struct Call {
    TrayOperation operation;
    TrayIconData data;
  };

  bool Notify(TrayOperation operation, const TrayIconData& data) override {
    calls.push_back({operation, data});
    if (!failures.empty()) {
      const bool fail = failures.front();
      failures.pop_front();
      if (fail) return false;
    }
    if (no_tray) return false;
    const bool exists = entries.count(data.id) != 0;
    switch (operation) {
      case TrayOperation::kAdd:
        if (exists) return false;
        entries.insert(data.id);
        break;
      case TrayOperation::kModify:
        if (!exists) return false;
        break;
      case TrayOperation::kDelete:
        if (!exists) return false;
        entries.erase(data.id);
        break;
    }
    if ((data.flags & NIF_MESSAGE) && operation != TrayOperation::kDelete) callback = data.callback;
    return true;
  }

  // The icon's mouse event, as the desktop would report it.
  void Click(std::uint32_t mouse_message) const {
    if (callback) callback(mouse_message);
  }

  std::vector<Call> calls;
  std::deque<bool> failures;  // true: the next call fails, whatever the entries say
  bool no_tray = false;
  std::set<std::uint32_t> entries;
  std::function<void(std::uint32_t)> callback;
};
