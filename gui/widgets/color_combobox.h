// The drop-down list with an image face: the face picture stretched over the control, an arrow
// at its right, the current item's text; the open list paints its items white with the item
// under the mouse in the accent colour.
#pragma once

#include <QComboBox>
#include <QRgb>

#include <memory>

class CColorCombobox : public QComboBox {
  Q_OBJECT
 public:
  static constexpr int kFaceImage = 224;
  static constexpr int kArrowImage = 225;
  static constexpr int kItemHeight = 21;
  static constexpr QRgb kItemColor = 0xFFFFFFFF;
  static constexpr QRgb kHotItemColor = 0xFF21B4E5;
  static constexpr int kNoHotItem = 666666666;

  explicit CColorCombobox(QWidget* parent = nullptr);
  ~CColorCombobox() override;

  // Inserts at index (-1 or past the end: appends); returns the index the item got.
  int InsertItem(int index, const QString& text);
  void SetFont(const QFont& font);
  void SetTextColor(QRgb argb);
  QRgb TextColor() const { return text_color_; }
  // The item under the mouse in the open list; kNoHotItem before the mouse met one.
  int HotItem() const { return hot_item_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class ItemDelegate;
  class Style;
  void SetHotItem(int index);

  std::unique_ptr<Style> style_;

  int hot_item_ = kNoHotItem;
  QRgb text_color_ = 0xFF000000;
};
