// The data-folder move progress dialog: at the start, half-way, and while a cancel undoes the
// copy. Shown without its modal run and its copy.
#include "gui/tools/screens.h"
#include "gui/windows/move_progress_dlg.h"

namespace {

const ScreenRegistration kDataFolder([](const ScreenContext& context, ScreenSink& sink) {
  constexpr uint64_t kTotal = 4321ull << 20;
  const struct {
    const char* state;
    uint64_t done;
    bool cancelling;
  } states[] = {
      {"start", 0, false},
      {"half", kTotal / 2, false},
      {"cancelling", kTotal / 3, true},
  };
  for (const auto& state : states) {
    CMoveProgressDlg dialog(context.languages);
    dialog.ShowProgress(state.done, kTotal, state.cancelling);
    dialog.show();
    sink.Save(QStringLiteral("CMoveProgressDlg-") + state.state, dialog);
  }
});

}  // namespace
