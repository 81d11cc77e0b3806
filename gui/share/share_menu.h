// The pop-up menu of the share windows, built from a skin layout ("shareMenu.xml"): a column
// of items ("MenuElement") in a "Menu". Choosing an item (a click, or Enter on the focused
// item) reports its name as "menu_msg" to the window that opened the menu and closes the menu;
// Escape and the focus going elsewhere close it without a choice.
#pragma once

#include <QFrame>
#include <QPoint>
#include <QPushButton>
#include <QRgb>
#include <QString>

#include "gui/widgets/skin_window.h"

class CMenuElementUI : public QPushButton {
  Q_OBJECT
 public:
  explicit CMenuElementUI(QWidget* parent = nullptr);
  static QString ClassName() { return QStringLiteral("MenuElementUI"); }
  static constexpr int kHeight = 25;
  // The menu's selection colour: the item under the pointer (the style sheet's hover) and the
  // item with the keyboard's focus wear it.
  static constexpr QRgb kSelectedColor = 0xFFC9E9F3;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class CMenuUI : public QFrame {
  Q_OBJECT
 public:
  explicit CMenuUI(QWidget* parent = nullptr) : QFrame(parent) {}
  static QString ClassName() { return QStringLiteral("MenuUI"); }
};

class CMenuWnd : public CSkinWindow {
  Q_OBJECT
 public:
  // parent: the window that receives "menu_msg".
  CMenuWnd(QWidget* parent, QString skin);
  // Builds the menu and shows it with its top-left corner at point (screen coordinates), moved
  // back inside the screen where it would pass its edge. False when the skin has no menu; the
  // object then deletes itself later, as it does when the menu closes.
  bool Init(QPoint point);

 signals:
  // The owner connects it queued, so it learns the choice after the menu is gone.
  void menu_msg(const QString& item_name);

 protected:
  QString GetSkinFile() const override { return skin_; }
  QString GetWindowClassName() const override { return QStringLiteral("MenuWnd"); }
  QWidget* CreateControl(const QString& class_name, QWidget* parent) override;
  void Notify(const QString& type, QWidget* control) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QString skin_;
  bool chosen_ = false;
};
