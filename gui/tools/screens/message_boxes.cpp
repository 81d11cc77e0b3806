// The message boxes of both kinds, in each type worth looking at. They are shown without their
// modal run, grabbed and closed.
#include "gui/app/languages.h"
#include "gui/tools/screens.h"
#include "gui/widgets/diy_message_box.h"
#include "gui/widgets/dui_message_box.h"
#include "gui/widgets/window_messages.h"

#include <cstdio>

namespace {

// Shows message boxes of two classes from small tables and saves a picture of each, named after
// the class and the row's state. The texts come from the MESSAGEBOX section of the current
// language through Message, so the same tables serve each language. The first table holds finished
// texts, because one row joins two of them; the second holds keys that are looked up in the loop.
QString Message(const ScreenContext& context, const char* key) {
  return context.languages->GetText("MESSAGEBOX", key);
}

const ScreenRegistration kDiyMessageBoxes([](const ScreenContext& context, ScreenSink& sink) {
  // Two texts of the language file joined as the files write a line break.
  const QString two_lines = Message(context, "MSGBOX_UPDATETITLE") + QStringLiteral("\\n") +
                            Message(context, "MSGBOX_NOUPDATE");
  const struct {
    const char* state;
    unsigned type;
    QString text;
  } boxes[] = {
      {"ok", MB_OK, Message(context, "MSGBOX_SHARE_SUCCESS")},
      {"okcancel", MB_OKCANCEL, Message(context, "MSGBOX_MAKESURE_DELETE_SHARE_FOLDER")},
      {"yesno", MB_YESNO, Message(context, "MSGBOX_SURE_PRIVATE_TO_PUBLIC")},
      {"long", MB_OK, Message(context, "MSGBOX_WAKEUP_NOTICE")},
      {"twolines", MB_OK, two_lines},
  };
  const QString caption = context.languages->GetText("UI", "DIALOG_TITLE");
  for (const auto& box : boxes) {
    // In the twolines row the text holds a backslash and the letter n, two characters, not a real
    // newline; turning them into a line break is left to the box.
    CDiyMessageBox dialog(box.type, context.languages, box.text, caption);
    dialog.show();
    sink.Save(QStringLiteral("CDiyMessageBox-") + box.state, dialog);
    dialog.close();
  }
});

const ScreenRegistration kDuiMessageBoxes([](const ScreenContext& context, ScreenSink& sink) {
  const struct {
    const char* state;
    unsigned type;
    const char* key;
  } boxes[] = {
      {"ok", MB_OK, "MSGBOX_SHARE_SUCCESS"},
      {"okcancel", MB_OKCANCEL, "MSGBOX_MAKESURE_DELETE_SHARE_FOLDER"},
      {"yesno", MB_YESNO, "MSGBOX_SURE_PRIVATE_TO_PUBLIC"},
  };
  for (const auto& box : boxes) {
    CDuiMessageBox window(Message(context, box.key), box.type, context.languages);
    // Unlike the boxes above, this window is built in a second step that can fail, and it must
    // succeed before show().
    if (!window.Create()) {
      std::fprintf(stderr, "the skin of language %d has no message box\n", context.language);
      // The other types are still tried. The missing picture does not fail the run, since the sink
      // records only pictures it could not write.
      continue;
    }
    window.show();
    sink.Save(QStringLiteral("CDuiMessageBox-") + box.state, window);
    window.close();
  }
});

}  // namespace
