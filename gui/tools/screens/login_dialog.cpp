// The login dialog: empty with its placeholders, filled in by hand, with the error line, and
// filled from a remembered record.
#include "gui/app/languages.h"
#include "gui/link/login_record.h"
#include "gui/tools/screens.h"
#include "gui/widgets/color_button.h"
#include "gui/windows/login_dlg.h"

#include <QApplication>
#include <QLineEdit>

namespace {

// As the owner shows it: the placeholders reset first.
void ShowLikeOwner(CLoginDlg& dialog) {
  dialog.OnEnKillfocusEmailEdit();
  dialog.OnEnKillfocusPasswordEdit();
  dialog.show();
}

const ScreenRegistration kLoginDialog([](const ScreenContext& context, ScreenSink& sink) {
  {
    CLoginDlg dialog(context.languages);
    ShowLikeOwner(dialog);
    // The first edit takes the focus on show; with it on the button both placeholders show.
    QApplication::processEvents();
    dialog.LoginButton()->setFocus();
    sink.Save("CLoginDlg-empty", dialog);
  }
  {
    CLoginDlg dialog(context.languages);
    ShowLikeOwner(dialog);
    dialog.AccountEdit()->setText("someone@example.com");
    dialog.OnEnSetfocusPasswordEdit();
    dialog.PasswordEdit()->setText("secret1");
    sink.Save("CLoginDlg-filled", dialog);
  }
  {
    CLoginDlg dialog(context.languages);
    LoginRecord record;
    record.account = "someone@example.com";
    record.password = "secret1";
    ShowLikeOwner(dialog);
    dialog.SetLoginRecord(record);
    dialog.grab();  // the first paint puts the texts in, the error line hidden
    dialog.ShowErrorText(context.languages->GetText("MESSAGEBOX", "MSGBOX_IDORPWERROR"));
    sink.Save("CLoginDlg-error", dialog);
  }
  {
    CLoginDlg dialog(context.languages);
    LoginRecord record;
    record.account = "someone@example.com";
    record.password = "Zx3mQ9bKc1Lr8Tn2Vw5YpA";  // a hash's shape, 22 characters
    record.remember = true;
    record.password_is_hash = true;
    ShowLikeOwner(dialog);
    dialog.SetLoginRecord(record);
    sink.Save("CLoginDlg-remembered", dialog);
  }
});

}  // namespace
