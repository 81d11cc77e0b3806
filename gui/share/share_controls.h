// The controls of the share windows, created by the windows' control factories under the skin
// class names: an edit whose hint can sit over a password field ("EditEx"), a label that plays
// an animated GIF ("ImageEx"), the list of shares or friends ("ShareList") and its two kinds of
// items ("ShareListElememt", as the skins spell it, and "FriendListElement").
#pragma once

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QString>
#include <QTimer>

#include <vector>

class CSkinWindow;
class QVBoxLayout;

// The hint ("defaulttip") shows while the edit is empty and has no focus; it is never the
// edit's text, so text() is what the user typed. With "autoencode" the typed text is masked
// and the hint stays readable.
class CEditUIEx : public QLineEdit {
  Q_OBJECT
  Q_PROPERTY(QString defaulttip READ DefaultTip WRITE SetDefaultTip)
  Q_PROPERTY(bool autoencode READ AutoEncode WRITE SetAutoEncode)
 public:
  explicit CEditUIEx(QWidget* parent = nullptr);
  static QString ClassName() { return QStringLiteral("EditUIEx"); }

  QString DefaultTip() const { return default_tip_; }
  void SetDefaultTip(const QString& tip);
  bool AutoEncode() const { return auto_encode_; }
  void SetAutoEncode(bool on);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QString default_tip_;
  bool auto_encode_ = false;
};

// Plays the frames of its picture ("bkimage", a file of the skin) stretched over the label,
// each for the delay its file gives; a picture of one frame is shown still.
class CImageUI : public QLabel {
  Q_OBJECT
  Q_PROPERTY(QString bkimage READ BkImage WRITE SetBkImage)
 public:
  explicit CImageUI(QWidget* parent = nullptr);
  static QString ClassName() { return QStringLiteral("ImageExUI"); }

  QString BkImage() const { return image_name_; }
  // Loads ":/DuiSkin/<name>"; any other path is taken as it is.
  void SetBkImage(const QString& name);
  int FrameCount() const { return static_cast<int>(frames_.size()); }
  int FrameIndex() const { return frame_; }
  bool IsPlaying() const { return timer_.isActive(); }
  void Stop();
  const std::vector<int>& FrameDelays() const { return delays_; }

  // A frame's delay in milliseconds: what the file says, or 80 where it says less than 10 or
  // more than 5000 (a zero would spin, a long one would look stuck).
  static int FrameDelay(int file_delay_ms);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void NextFrame();

  QString image_name_;
  std::vector<QImage> frames_;
  std::vector<int> delays_;
  int frame_ = 0;
  QTimer timer_;
};

// A one-line label that shows as much of its text as fits and ends it with "…" when the rest
// does not; text() stays the whole text. The share and friend items name their folder or
// account with it ("ElideLabel"), so a long name ends before the item's buttons.
class CElideLabel : public QLabel {
  Q_OBJECT
  Q_PROPERTY(QString shownText READ ShownText)
 public:
  explicit CElideLabel(QWidget* parent = nullptr);
  // The text as it is drawn at the label's present width.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// An item of a ShareList: its user data (the folder path of a share) and a part
// ("share_item_operate") that shows only while the mouse is over the item.
class CListElementUI : public QFrame {
  Q_OBJECT
 public:
  explicit CListElementUI(QWidget* parent = nullptr);
  virtual QString ClassName() const = 0;
  QString UserData() const { return user_data_; }
  void SetUserData(const QString& data) { user_data_ = data; }
  bool IsHot() const { return hot_; }
  void ShowOperations(bool show);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QString user_data_;
  bool hot_ = false;
};

class CShareListElementUI : public CListElementUI {
  Q_OBJECT
 public:
  using CListElementUI::CListElementUI;
  QString ClassName() const override { return QStringLiteral("ShareListElementUI"); }
};

class CFriendListElementUI : public CListElementUI {
  Q_OBJECT
 public:
  using CListElementUI::CListElementUI;
  QString ClassName() const override { return QStringLiteral("FriendListElementUI"); }
};

// A vertical list of items that scrolls.
class CShareListUI : public QScrollArea {
  Q_OBJECT
 public:
  explicit CShareListUI(QWidget* parent = nullptr);
  static QString ClassName() { return QStringLiteral("ShareListUI"); }

  bool Add(CListElementUI* item);
  int GetCount() const { return static_cast<int>(items_.size()); }
  CListElementUI* GetItemAt(int index) const;
  int GetItemIndex(const QWidget* item) const;  // -1 when not an item of this list
  bool Remove(CListElementUI* item);           // deletes the item
  void RemoveAll();
  // Marks the item selected and scrolls it into view; -1 clears the selection.
  void SelectItem(int index);
  int SelectedIndex() const { return selected_; }

 private:
  void Discard(CListElementUI* item);

  QWidget* body_;
  QVBoxLayout* layout_;
  std::vector<CListElementUI*> items_;
  int selected_ = -1;
};

// The controls the share and friend items are built of, by their skin class names; null for
// any other name. The windows' control factories ask it.
QWidget* CreateListItemControl(const QString& class_name, QWidget* parent);

// The name a share item shows for a folder path: its last component (one trailing separator
// dropped first; "\" counts as one too), or the whole path when it has none.
QString ShareDisplayName(const QString& path);

// Adds an item built from "share_list_item.xml" by the window's control factory: its
// "logo_share_attr" shows the private or the public folder picture, "share_directory_name" the
// folder's name, and the item keeps the path. False, adding nothing, when the skin lacks the
// item or one of those controls.
bool AddShareListItem(const QString& path, CSkinWindow& builder, CShareListUI& list,
                      bool is_private);
// Adds an item built from "share_friend_item.xml" whose "share_friend_account" shows the
// account. False, adding nothing, when the skin lacks the item or that control.
bool AddFriendListItem(CSkinWindow& builder, CShareListUI& list, const QString& account);
// The nearest share or friend item that holds the control; null when none does.
CListElementUI* FindOwningListElement(QWidget* control);
