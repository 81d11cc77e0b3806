// The GUI's one icon in the desktop's system tray: added, changed and removed with its tooltip,
// and balloon messages. CTrayIcon keeps the record and decides the operation; the shell behind
// ITrayShell carries it out (QtTrayShell on a desktop, a recording fake in tests).
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// Operations on a tray entry, with the first platform's numbers.
enum class TrayOperation : std::uint32_t { kAdd = 0, kModify = 1, kDelete = 2 };

// Which fields of the record an operation carries.
inline constexpr std::uint32_t NIF_MESSAGE = 0x01;
inline constexpr std::uint32_t NIF_ICON = 0x02;
inline constexpr std::uint32_t NIF_TIP = 0x04;
inline constexpr std::uint32_t NIF_INFO = 0x10;
inline constexpr std::uint32_t NIIF_INFO = 1;

// The mouse event an icon reports with its callback message (lParam on the first platform).
inline constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr std::uint32_t WM_LBUTTONDBLCLK = 0x0203;
inline constexpr std::uint32_t WM_RBUTTONUP = 0x0205;
inline constexpr std::uint32_t WM_MBUTTONUP = 0x0208;
// A click on the balloon the icon shows.
inline constexpr std::uint32_t NIN_BALLOONUSERCLICK = 0x0405;

// Field sizes without the terminator.
inline constexpr int kTrayTipChars = 127;
inline constexpr int kTrayInfoChars = 255;
inline constexpr int kTrayInfoTitleChars = 63;

struct TrayIconData {
  std::uint32_t id = 0xF453;
  std::uint32_t flags = 0;
  // Where mouse events go (the mouse event kind); read when flags hold NIF_MESSAGE.
  std::function<void(std::uint32_t)> callback;
  QIcon icon;  // null: no icon
  QString tip;
  QString info;
  QString info_title;
  std::uint32_t timeout = 0;
  std::uint32_t info_flags = 0;
};

class ITrayShell {
 public:
  // False when the operation failed: adding an entry that exists, changing or removing one
  // that doesn't.
  virtual bool Notify(TrayOperation operation, const TrayIconData& data) = 0;

 protected:
  ~ITrayShell() = default;
};

class CTrayIcon : public QObject {
  Q_OBJECT
 public:
  // The shell comes from the owner and must outlive the object.
  explicit CTrayIcon(ITrayShell* shell, QObject* parent = nullptr);
  ~CTrayIcon() override;  // removes the icon

  // The owner window and the number its mouse events arrive with (WM_TRAYICON_NOTIFY); mouse
  // events are asked for only while both are set.
  void SetNotifyWindow(QObject* window, std::uint32_t callback_message);

  // A null icon removes the icon (nothing to do when none is shown); otherwise adds it or,
  // when one is shown, changes it. A tip replaces the kept one. A failed operation is tried
  // again as a change; when that fails too the icon counts as not shown, so the next call adds
  // it again.
  bool SetIcon(const QIcon& icon, std::optional<QString> tip = std::nullopt);
  // "\n" written as two characters in the text becomes a line break.
  bool ShowBalloon(const QString& text, const QString& title);

  bool IconShown() const { return !data_.icon.isNull(); }
  const TrayIconData& Data() const { return data_; }

 signals:
  // The icon's mouse event: message is the callback message, mouse_message the event kind.
  void TrayIconNotify(quint32 message, quint32 mouse_message);

 private:
  bool CallbackSet() const { return window_ && callback_message_ != 0; }
  std::function<void(std::uint32_t)> Callback();

  ITrayShell* shell_;
  TrayIconData data_;
  QPointer<QObject> window_;
  std::uint32_t callback_message_ = 0;
};

// The program's icon from the compiled-in pictures (174).
QIcon LoadIconResource(int id);

// The shell on a desktop: one QSystemTrayIcon per entry. Without a system tray the entries are
// kept (Qt shows them when a tray appears) and the log says so once.
class QtTrayShell : public QObject, public ITrayShell {
  Q_OBJECT
 public:
  // tray_available answers whether the desktop has a tray; tests replace it.
  explicit QtTrayShell(std::function<bool()> tray_available = {}, QObject* parent = nullptr);
  ~QtTrayShell() override;

  bool Notify(TrayOperation operation, const TrayIconData& data) override;

  // The mouse event kind a tray activation reports.
  static std::uint32_t MouseMessage(QSystemTrayIcon::ActivationReason reason);

 private:
  struct Entry {
    std::unique_ptr<QSystemTrayIcon> icon;
    std::function<void(std::uint32_t)> callback;  // empty: no mouse events
  };
  void Apply(Entry& entry, const TrayIconData& data);
  // Hands an event of the entry to its receiver, when it has one.
  void Deliver(std::uint32_t id, std::uint32_t event);

  std::function<bool()> tray_available_;
  std::map<std::uint32_t, Entry> entries_;
  bool absence_logged_ = false;
};
