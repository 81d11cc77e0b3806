// The connection-request dialog with a sample question: as it opens, with a device name that
// fills its line, and with the allow button held down. Shown without its modal run.
#include <QTest>

#include <string>

#include "common/local_text.h"
#include "gui/tools/screens.h"
#include "gui/widgets/color_button.h"
#include "gui/widgets/window_messages.h"
#include "gui/windows/connect_dlg.h"

namespace {

const ScreenRegistration kConnectDialog([](const ScreenContext& context, ScreenSink& sink) {
  // A phone of the language's users; the request carries its name in the local code set.
  const char* const names[] = {"张伟的手机", "Anna's Pixel 7", "張偉的手機"};
  const int language = context.language >= 0 && context.language <= 2 ? context.language : 1;
  const std::string name = names[language];
  const struct {
    const char* state;
    std::string device_name;
    bool pressed;
  } states[] = {
      {"question", name, false},
      {"long", std::string(63, 'W'), false},
      {"pressed", name, true},
  };
  for (const auto& state : states) {
    ConnectRequest request;
    request.device_name = Utf8ToLocal(state.device_name);
    request.second_text = "Home-WiFi";
    request.request_id = 1;
    CConnectDlg dialog(context.languages);
    dialog.SetRequest(request);
    dialog.show();
    // The pointer only enters a window the platform has put on the screen.
    if (state.pressed && !QTest::qWaitForWindowExposed(&dialog))
      qWarning("CConnectDlg-pressed: the dialog was never shown");
    if (state.pressed) {
      auto* allow = dialog.findChild<CColorButton*>(QString::number(IDOK));
      const QPoint middle = allow->rect().center();
      QTest::mouseMove(allow, middle);
      // The enter event comes through the event loop. With a scale factor the offscreen
      // platform never moves its pointer onto the button: the tool puts it there itself.
      if (!QTest::qWaitFor([allow] { return allow->underMouse(); }, 1000))
        allow->setAttribute(Qt::WA_UnderMouse, true);
      QTest::mousePress(allow, Qt::LeftButton, {}, middle);
    }
    sink.Save(QStringLiteral("CConnectDlg-") + state.state, dialog);
  }
});

}  // namespace
