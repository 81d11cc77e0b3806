/*
 * Supplies the share windows with their language texts, their style sheet, the checks on typed
 * addresses and the ways to ask the user something. One typed string is cut into addresses, and
 * the first that fails yields a SECTION/KEY name which ShareTextAt turns into the hint. Message
 * boxes and the folder picker consult one program-wide set of hooks first; the real dialogs open
 * only where a hook is empty.
 */
#include "gui/share/share_common.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QWidget>

#include "gui/app/languages.h"
#include "gui/app/vd_util.h"
#include "gui/widgets/dui_message_box.h"
#include "gui/widgets/skin.h"

QString ShareText(std::string_view section, std::string_view key) {
  return ReadIniString(section, key, GetLanguageFile().path);
}

QString ShareTextAt(const QString& section_key) {
  // The cut is at the first slash: UI/SHARE_CHOOSE_FOLDER reads the key SHARE_CHOOSE_FOLDER in
  // section UI.
  const qsizetype slash = section_key.indexOf(u'/');
  return ShareText(section_key.left(slash).toStdString(), section_key.mid(slash + 1).toStdString());
}

void ApplyShareStyle(QWidget* root) {
  if (root == nullptr) return;
  QFile style(u':' + QLatin1String(kSkinRoot) + QStringLiteral("/share.qss"));
  // The rules go after the root's own, so they win where both are equally specific. Each call
  // appends them again; if the resource does not open, the root keeps its look.
  if (style.open(QIODevice::ReadOnly))
    root->setStyleSheet(root->styleSheet() + QString::fromUtf8(style.readAll()));
}

std::vector<QString> SplitAddressList(const QString& text) {
  std::vector<QString> addresses;
  for (const QString& piece : text.split(u';', Qt::SkipEmptyParts)) addresses.push_back(piece);
  return addresses;
}

bool IsValidAddress(const QString& address) {
  return CVDUtil::IsValidEmail(address.toLocal8Bit().toStdString());
}

QString AddressRefusal(const std::vector<QString>& addresses, bool check_last) {
  for (size_t i = 0; i < addresses.size(); ++i) {
    const bool last = i + 1 == addresses.size();
    // Format is tested before length, so an address failing both is reported as invalid.
    if ((!last || check_last) && !IsValidAddress(addresses[i]))
      return QStringLiteral("UI/REGACCOUNT_INFO_INVALIDEMAIL");
    if (IsTooLongAddress(addresses[i])) return QStringLiteral("UI/REGACCOUNT_INFO_ADDRTOOLONG");
  }
  return {};
}

ShareWindowHooks& GetShareWindowHooks() {
  static ShareWindowHooks hooks;
  return hooks;
}

unsigned ShareMessageBox(QWidget* owner, ILanguages* languages, const QString& text,
                         unsigned type) {
  if (const auto& hook = GetShareWindowHooks().message_box) return hook(owner, text, type);
  return DuiMessageBox(owner, text, type, languages);
}

bool IsShareableFolder(const QString& path) {
  const QFileInfo info(path);
  return !path.isEmpty() && info.isAbsolute() && info.isDir() && !QDir(path).isRoot();
}

std::optional<QString> PickShareFolder(QWidget* owner) {
  if (const auto& hook = GetShareWindowHooks().pick_folder) return hook(owner);
  // Qt's own dialog, so that its OK button can be held off while "/" is chosen.
  QFileDialog dialog(nullptr, ShareText("UI", "SHARE_CHOOSE_FOLDER"), QDir::homePath());
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // Runs as the user moves about the dialog. Where neither button is found nothing is held off,
  // and the check after exec alone keeps "/" out.
  auto hold_root = [&dialog](const QString& chosen) {
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    QPushButton* ok = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
    if (ok == nullptr && buttons != nullptr) ok = buttons->button(QDialogButtonBox::Ok);
    if (ok != nullptr) ok->setEnabled(IsShareableFolder(chosen));
  };
  QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog, hold_root);
  // Entering a folder can change the choice without a new highlighted entry, so both signals are
  // needed.
  QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog, hold_root);
  (void)owner;
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  const QString chosen = dialog.selectedFiles().first();
  // The button can come back on while the dialog types its own text: check once more.
  if (!IsShareableFolder(chosen)) return std::nullopt;
  return chosen;
}
