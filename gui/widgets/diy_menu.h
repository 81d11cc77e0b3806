// The tray menu, drawn by us: items 27 pixels high and 130 wide, or as wide as the longest text
// needs, with an icon column of 27 pixels that
// shows the command's icon, the text beside it, light selection colours and separators as a
// one-pixel line. Items are QActions whose data is their command id; their texts are kept by
// command id, as the menu's owner sets them.
#pragma once

#include <QFont>
#include <QMenu>
#include <QRgb>

#include <map>
#include <memory>

// How ModifyItem finds and changes an item (the values of the first platform's menu flags).
inline constexpr unsigned MF_BYCOMMAND = 0x0;
inline constexpr unsigned MF_STRING = 0x0;
inline constexpr unsigned MF_GRAYED = 0x1;
inline constexpr unsigned MF_DISABLED = 0x2;
inline constexpr unsigned MF_POPUP = 0x10;
inline constexpr unsigned MF_OWNERDRAW = 0x100;
inline constexpr unsigned MF_BYPOSITION = 0x400;
inline constexpr unsigned MF_SEPARATOR = 0x800;

class ILanguages;

class CDiyMenu : public QMenu {
  Q_OBJECT
 public:
  static constexpr int kItemWidth = 130;
  static constexpr int kItemHeight = 27;
  static constexpr int kSeparatorHeight = 1;
  static constexpr int kIconColumn = 27;
  static constexpr QRgb kIconColumnColor = 0xFFF3F3F3;
  static constexpr QRgb kTextColumnColor = 0xFFFEFFFE;
  static constexpr QRgb kSelectedIconColumnColor = 0xFFC9E9F3;
  static constexpr QRgb kSelectedTextColumnColor = 0xFFD5F4FF;
  static constexpr QRgb kSeparatorColor = 0xFFDDDDDD;
  static constexpr QRgb kTextColor = 0xFF000000;
  static constexpr QRgb kDisabledTextColor = 0xFF7F7F7F;
  static constexpr unsigned kPhoneStateCommand = 32816;

  // The items are written in the language's font (read at each paint, so a language switch
  // shows at once); without language tables in the desktop's sans face.
  explicit CDiyMenu(const ILanguages* languages = nullptr, QWidget* parent = nullptr);
  ~CDiyMenu() override;

  // An item of that command id, its text remembered under the id.
  QAction* AddItem(unsigned command_id, const QString& text);
  // A pop-up item, drawn like the others; id names it for ModifyItem and its text.
  QMenu* AddPopup(unsigned id, const QString& text);

  // Changes the item at position (MF_BYPOSITION, counted in this menu) or the item of command
  // position (searched in the pop-ups too): its id, enabled state (MF_GRAYED, MF_DISABLED) or
  // separator kind (MF_SEPARATOR). A pop-up item keeps its pop-up. A non-zero new id remembers
  // the text under that id. False when there is no such item.
  bool ModifyItem(unsigned new_id, unsigned flags, unsigned position, const QString& text);

  // The tooltip of the item of a command (searched in the pop-ups too): why a greyed item
  // can't be chosen; empty for none. False when there is no such item.
  bool SetItemToolTip(unsigned command_id, const QString& tip);
  // The width an item of that text asks for: kItemWidth, or what the text needs. The menu
  // takes the widest, so its longest text sets every item's width.
  int ItemWidth(const QString& text) const;
  // Space right of an item's text, where a pop-up item draws its pointer.
  static constexpr int kTextRightRoom = 20;

  // Chooses the phone-online or phone-offline icon of the phone state item.
  void SetMobileOnline(bool online);
  bool MobileOnline() const { return mobile_online_; }

  // The font the items are written in.
  QFont Font() const;
  // The text remembered for a command id; empty when none.
  QString ItemText(unsigned command_id) const;
  static unsigned CommandId(const QAction* action);
  // The icon picture of a command; 0 for none.
  static int IconId(unsigned command_id, bool mobile_online);

 signals:
  // The chosen command, from this menu or one of its pop-ups.
  void Command(unsigned command_id);

 private:
  class Style;
  QAction* FindCommand(const QMenu& menu, unsigned command_id) const;

  const ILanguages* languages_;
  std::unique_ptr<Style> style_;
  bool mobile_online_ = false;
  std::map<unsigned, QString> texts_;
};
