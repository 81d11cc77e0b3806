#include "gui/windows/connect_dlg.h"

#include "gui/widgets/window_messages.h"

// A frame only; the dialog's texts and buttons come with its own work.
CConnectDlg::CConnectDlg(ILanguages* languages, QWidget* parent)
    : CDiyDialog(languages, kDialogId, parent) {}

int CConnectDlg::DoModal() { return exec() == QDialog::Accepted ? IDOK : IDCANCEL; }
