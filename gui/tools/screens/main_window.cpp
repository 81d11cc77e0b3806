// The main window as far as it is built: its frame with the caption buttons and logo.
#include "gui/tools/screens.h"
#include "gui/windows/setting_dlg.h"

namespace {

const ScreenRegistration kMainWindow([](const ScreenContext& context, ScreenSink& sink) {
  CSettingDlg dialog(context.languages);
  dialog.SetCloseRequest(true);
  dialog.OnActivateMain();
  sink.Save("CSettingDlg-frame", dialog);
});

}  // namespace
