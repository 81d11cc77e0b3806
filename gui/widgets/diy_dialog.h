// The skinned dialog: a frameless window whose whole client area is one picture, with the
// language's logo at (8, 8), corners rounded by the corner diameter, a top strip that drags the
// window, and close and minimize buttons in the top-right corner. Every dialog of the GUI
// derives from it. Languages come from the owner; the dialog never looks them up itself.
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QPoint>

#include <optional>

#include "gui/widgets/window_frame.h"

class ILanguages;

// An image button that paints only its picture, centred, so the parent shows around it and
// through its transparent pixels: the disabled image when disabled, the hover image under the
// mouse, else the normal one.
class CTransparentButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit CTransparentButton(QWidget* parent);
  void SetImages(int normal_id, int pressed_id, int hover_id, int disabled_id);
  int ImageIdShown() const;  // the image the next paint draws

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  int normal_id_ = 0;
  int pressed_id_ = 0;  // kept, never drawn
  int hover_id_ = 0;
  int disabled_id_ = 0;
};

class CDiyDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kCloseButtonId = 1093;
  static constexpr int kMinimizeButtonId = 1128;

  // dialog_id selects the extra pictures (registration 101, login 102, main window 129).
  CDiyDialog(ILanguages* languages, int dialog_id, QWidget* parent = nullptr);
  ~CDiyDialog() override;

  // When set, the close button emits CloseButtonMessage (WM_CLOSE_BUTTON) instead of closing.
  void SetCloseRequest(bool on) { close_request_ = on; }
  bool CloseRequest() const { return close_request_; }

  int LogoImageId() const { return logo_image_id_; }
  int CaptionHeight() const { return caption_height_; }
  bool InCaptionStrip(QPoint point) const { return point.y() >= 0 && point.y() < caption_height_; }
  CTransparentButton* CloseButton() const { return close_button_; }
  CTransparentButton* MinimizeButton() const { return minimize_button_; }
  ILanguages* Languages() const { return languages_; }

 signals:
  void CloseButtonMessage();  // WM_CLOSE_BUTTON (0x603)

 protected:
  // The background picture; the window takes its size. A missing picture leaves the size alone.
  void SetBackgroundImage(int id);
  void SetShowMinimize(bool show);
  void SetCornerDiameter(int diameter);
  void SetCaptionHeight(int height) { caption_height_ = height; }
  void SetDrawLogo(bool draw) { draw_logo_ = draw; }
  void SetExtraImage(bool on) { extra_image_ = on; }
  // Dialog units of the window's template to pixels, by the ratio of its background picture to
  // its template size.
  void SetTemplateSize(int width_units, int height_units);
  QRect DialogUnitsToPixels(const QRect& units) const;

  // The minimize button: minimizes. Dialogs without one override it with nothing.
  virtual void OnMinimize();

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void OnCloseClicked();
  void UpdateMask();

  ILanguages* languages_;
  int background_image_id_ = 0;
  int caption_height_ = 41;
  bool extra_image_ = false;
  bool show_minimize_ = true;
  int logo_image_id_ = 0;
  bool draw_logo_ = true;
  int dialog_id_;
  int corner_diameter_ = 4;
  bool close_request_ = false;
  QSize template_units_;
  CTransparentButton* close_button_;
  CTransparentButton* minimize_button_;
  CaptionDrag drag_;
};
