// The base of the skin-based windows: a frameless window built from a layout of the current
// skin (":/DuiSkin/<skin file>", Qt Designer XML), whose controls are found by name and whose
// events reach the subclass through a few hooks:
//   InitWindow      after the layout is built;
//   Notify          "windowinit" once the window is first shown, "click" with the button;
//   OnFinalMessage  after the window has ended.
// The root of the layout may ask for round corners ("roundcorner", a size) and for a caption
// strip that drags the window ("caption", its height). A label shows a picture of ours through
// its "picture" property (":/png/<id>.png"), sharp at 2x. A "skin.qss" beside the layouts styles
// every window of the skin.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QSize>
#include <QString>

#include <optional>

#include "gui/widgets/window_frame.h"

class CSkinWindow : public QDialog {
  Q_OBJECT
 public:
  explicit CSkinWindow(QWidget* parent = nullptr);
  ~CSkinWindow() override;

  // Builds the window from its skin file. False, leaving the window empty, when the current
  // skin has no such layout.
  bool Create();

  // The control of that name in the layout; null when there is none or it is of another type.
  template <class T = QWidget>
  T* FindControl(const QString& name) const {
    return root_ != nullptr ? root_->findChild<T*>(name) : nullptr;
  }
  QWidget* Root() const { return root_; }
  // The corner size the skin asks for; empty for square corners.
  QSize RoundCorner() const { return round_corner_; }

  // Builds another layout of the current skin (a list item, say) under parent with this
  // window's control factory, and reports its buttons' clicks through Notify like the window's
  // own. Null when the skin has no such layout.
  QWidget* BuildSkin(const QString& skin_file, QWidget* parent);

 protected:
  virtual QString GetSkinFile() const = 0;
  virtual QString GetWindowClassName() const = 0;
  virtual void InitWindow() {}
  virtual void Notify(const QString& type, QWidget* control);
  // The caption's minimise, maximise and restore buttons by their skin names; false for any
  // other name.
  bool OnCaptionButton(const QString& name);
  virtual void OnFinalMessage() {}
  // The control factory: a control of the window's own for a class name of the layout, or
  // null for the classes Qt knows.
  virtual QWidget* CreateControl(const QString& class_name, QWidget* parent) {
    (void)class_name;
    (void)parent;
    return nullptr;
  }

  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QWidget* root_ = nullptr;
  QSize round_corner_;
  int caption_height_ = 0;
  bool initialised_ = false;
  CaptionDrag drag_;
};
