/*
 * Keeps one tray record and turns requests into add, change or delete operations, which the
 * desktop shell applies to real tray icons. Whether the record holds a picture decides between
 * adding and changing, and the flags, rebuilt for each operation, say which fields the shell
 * reads. Mouse events travel back the other way: Qt's signal becomes an event number, Deliver
 * finds the entry's callback, and that emits TrayIconNotify. The notify window receives nothing
 * directly; it serves only as a condition for emitting.
 */
#include "gui/widgets/tray_icon.h"

#include <QPixmap>

#include "gui/app/vd_log.h"
#include "gui/widgets/png_resources.h"

CTrayIcon::CTrayIcon(ITrayShell* shell, QObject* parent) : QObject(parent), shell_(shell) {}

CTrayIcon::~CTrayIcon() {
  data_.flags = 0;
  // A record without a picture counts as not shown, so there is nothing to ask of the shell.
  if (data_.icon.isNull()) return;
  data_.icon = QIcon();
  if (CallbackSet()) {
    data_.flags |= NIF_MESSAGE;
    data_.callback = Callback();
  }
  if (!shell_->Notify(TrayOperation::kDelete, data_)) shell_->Notify(TrayOperation::kModify, data_);
}

void CTrayIcon::SetNotifyWindow(QObject* window, std::uint32_t callback_message) {
  // The shell is not told here: a callback goes out with the next SetIcon or ShowBalloon. One
  // already handed over reads the number when an event arrives, so a new number takes effect at
  // once.
  window_ = window;
  callback_message_ = callback_message;
}

std::function<void(std::uint32_t)> CTrayIcon::Callback() {
  // The shell may outlive this object; a late event then goes nowhere.
  return [self = QPointer<CTrayIcon>(this)](std::uint32_t mouse_message) {
    if (self && self->CallbackSet()) emit self->TrayIconNotify(self->callback_message_, mouse_message);
  };
}

bool CTrayIcon::SetIcon(const QIcon& icon, std::optional<QString> tip) {
  data_.flags = 0;
  TrayOperation operation;
  if (!icon.isNull()) {
    // Read before the new picture overwrites the old one, since it chooses between add and change.
    const bool shown_before = !data_.icon.isNull();
    data_.icon = icon;
    data_.flags |= NIF_ICON;
    if (tip) data_.tip = tip->left(kTrayTipChars);
    if (!data_.tip.isEmpty()) data_.flags |= NIF_TIP;
    operation = shown_before ? TrayOperation::kModify : TrayOperation::kAdd;
  } else {
    if (data_.icon.isNull()) return true;
    data_.icon = QIcon();
    operation = TrayOperation::kDelete;
  }
  data_.callback = nullptr;
  if (CallbackSet()) {
    data_.flags |= NIF_MESSAGE;
    data_.callback = Callback();
  }
  bool ok = shell_->Notify(operation, data_);
  if (!ok) {
    // An add fails when the shell already holds the entry, as after a balloon requested before any
    // icon was set; the change then brings in the picture.
    ok = shell_->Notify(TrayOperation::kModify, data_);
    if (!ok) data_.icon = QIcon();
  }
  return ok;
}

bool CTrayIcon::ShowBalloon(const QString& text, const QString& title) {
  data_.flags = NIF_MESSAGE | NIF_ICON | NIF_INFO;
  data_.timeout = 5;
  data_.info_flags = NIIF_INFO;
  // With NIF_MESSAGE set, an empty callback makes QtTrayShell drop the one it stored. SetIcon
  // instead leaves the flag out, which keeps the stored one.
  data_.callback = CallbackSet() ? Callback() : nullptr;
  QString info = text;
  // Converted before the cut, so a line break counts as one character: 254 characters and a
  // written "\n" make 255 and fit whole.
  info.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
  data_.info_title = title.left(kTrayInfoTitleChars);
  data_.info = info.left(kTrayInfoChars);
  // Adding fails harmlessly when the icon is there already.
  shell_->Notify(TrayOperation::kAdd, data_);
  return shell_->Notify(TrayOperation::kModify, data_);
}

QIcon LoadIconResource(int id) {
  return LoadPngIcon(id);
}

namespace {

// Balloon time-outs below this were raised to it by the first platform's shell.
constexpr int kBalloonMinimumMs = 10000;

}  // namespace

QtTrayShell::QtTrayShell(std::function<bool()> tray_available, QObject* parent)
    : QObject(parent), tray_available_(std::move(tray_available)) {
  if (!tray_available_) tray_available_ = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
}

QtTrayShell::~QtTrayShell() = default;

std::uint32_t QtTrayShell::MouseMessage(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::DoubleClick:
      return WM_LBUTTONDBLCLK;
    case QSystemTrayIcon::Context:
      return WM_RBUTTONUP;
    case QSystemTrayIcon::MiddleClick:
      return WM_MBUTTONUP;
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::Unknown:
      break;
  }
  // A plain click, and a reason Qt cannot name, both count as the left button's release.
  return WM_LBUTTONUP;
}

bool QtTrayShell::Notify(TrayOperation operation, const TrayIconData& data) {
  // Without a tray the entries are kept all the same: Qt docks them when a panel with a tray
  // starts later (a GUI started at logon may come up before the panel).
  if (operation != TrayOperation::kDelete && !absence_logged_ && !tray_available_()) {
    // From here on the availability check is skipped too, as this flag is tested before it.
    absence_logged_ = true;
    VDLOG_WARNING("no system tray on this desktop; the icon shows when one appears");
  }
  auto it = entries_.find(data.id);
  switch (operation) {
    case TrayOperation::kAdd: {
      if (it != entries_.end()) return false;
      Entry& entry = entries_[data.id];
      // The map entry owns the icon although it also has a Qt parent: entries_ is destroyed before
      // the QObject base deletes its children, so each icon is deleted once.
      entry.icon = std::make_unique<QSystemTrayIcon>(this);
      // The connections capture the id, not the entry, so an event that comes after removal looks
      // it up and finds nothing.
      const std::uint32_t id = data.id;
      connect(entry.icon.get(), &QSystemTrayIcon::activated, this,
              [this, id](QSystemTrayIcon::ActivationReason reason) {
                Deliver(id, MouseMessage(reason));
              });
      // A click on the balloon comes as an event of its own.
      connect(entry.icon.get(), &QSystemTrayIcon::messageClicked, this,
              [this, id] { Deliver(id, NIN_BALLOONUSERCLICK); });
      Apply(entry, data);
      return true;
    }
    case TrayOperation::kModify:
      if (it == entries_.end()) return false;
      Apply(it->second, data);
      return true;
    case TrayOperation::kDelete:
      if (it == entries_.end()) return false;
      it->second.icon->hide();
      entries_.erase(it);
      return true;
  }
  return false;
}

void QtTrayShell::Deliver(std::uint32_t id, std::uint32_t event) {
  auto found = entries_.find(id);
  if (found == entries_.end() || !found->second.callback) return;
  // A copy: the receiver may remove the entry.
  auto callback = found->second.callback;
  callback(event);
}

// Fields whose flag is missing keep what the entry had; a balloon, for instance, carries no
// NIF_TIP and leaves the tooltip alone.
void QtTrayShell::Apply(Entry& entry, const TrayIconData& data) {
  QSystemTrayIcon& icon = *entry.icon;
  if (data.flags & NIF_MESSAGE) entry.callback = data.callback;
  if (data.flags & NIF_TIP) icon.setToolTip(data.tip);
  if (data.flags & NIF_ICON) {
    // A tray entry cannot show without a picture; it stays listed, hidden.
    if (data.icon.isNull()) {
      icon.hide();
    } else {
      icon.setIcon(data.icon);
      icon.show();
    }
  }
  if ((data.flags & NIF_INFO) && !data.info.isEmpty()) {
    // The 5 that ShowBalloon sets becomes 10000 here.
    const int timeout = std::max(static_cast<int>(data.timeout), kBalloonMinimumMs);
    icon.showMessage(data.info_title, data.info,
                     data.info_flags == NIIF_INFO ? QSystemTrayIcon::Information
                                                  : QSystemTrayIcon::NoIcon,
                     timeout);
  }
}
