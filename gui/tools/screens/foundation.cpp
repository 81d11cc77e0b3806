// The skinned dialog base and the image buttons.
#include "gui/app/languages.h"
#include "gui/tools/screens.h"
#include "gui/widgets/color_button.h"
#include "gui/widgets/diy_dialog.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/lang_font.h"

namespace {

// Pictures a bare skinned dialog, then one button per row of a state table, each on a dialog of
// its own. PlainDialog adds only a background picture to the base, so what shows is the base's own
// drawing. The font and the OK text are made once, from the current language, and shared by all
// the buttons.
class PlainDialog : public CDiyDialog {
 public:
  explicit PlainDialog(ILanguages* languages) : CDiyDialog(languages, 105) {
    SetBackgroundImage(263);
  }
};

const ScreenRegistration kDialog([](const ScreenContext& context, ScreenSink& sink) {
  PlainDialog dialog(context.languages);
  dialog.show();
  sink.Save("CDiyDialog", dialog);

  const QFont font = CreateLangFont("FONT_MESSAGEBOX_BUTTON", false, &dialog, context.languages);
  const QString ok = context.languages->GetText("UI", "MSGBOX_BUTTON_OK");
  struct State {
    const char* name;
    int kind;
    bool enabled;
    bool checked;
  };
  const State states[] = {{"CColorButton-image", CColorButton::kImageButton, true, false},
                          {"CColorButton-image-disabled", CColorButton::kImageButton, false, false},
                          {"CColorButton-check", CColorButton::kImageCheckBox, true, false},
                          {"CColorButton-check-checked", CColorButton::kImageCheckBox, true, true},
                          {"CColorButton-drawn", CColorButton::kDrawnCheckBox, true, false},
                          {"CColorButton-drawn-checked", CColorButton::kDrawnCheckBox, true, true}};
  for (const State& state : states) {
    // The host is declared before its child button, so the button is destroyed first and the host
    // never tries to delete an object on the stack.
    PlainDialog host(context.languages);
    CColorButton button(&host);
    button.SetKind(state.kind);
    button.SetImages(260, 260, 259, 260);
    button.SetFont(font);
    button.SetTextColor(0xFF434343);
    // The image button carries the language's OK text; the check boxes carry a fixed word that
    // stays the same in every language.
    button.SetText(state.kind == CColorButton::kImageButton ? ok : QStringLiteral("Vardel"));
    // Check boxes get 120 pixels for box and text, so they span 20 to 140; the image button spans
    // 20 to 93.
    button.setGeometry(20, 60, state.kind == CColorButton::kImageButton ? 73 : 120, 25);
    button.setEnabled(state.enabled);
    button.setChecked(state.checked);
    host.show();
    sink.Save(state.name, host);
  }
});

}  // namespace
