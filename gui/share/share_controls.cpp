/*
 * Implements the share windows' hinted edit, animated picture, eliding label and scrolling list
 * with its items. For a new entry, a helper has the window build an item from its skin layout,
 * fills in the controls it finds and hands the item to the list, which takes it over. The list
 * keeps its item vector, its layout and its selected index in step, so items should come and go
 * only through its own methods. Hover, selection and the folder picture are dynamic properties
 * that the style sheet reads, so changing one on a built item is followed by Repolish.
 */
#include "gui/share/share_controls.h"

#include <QBuffer>
#include <QEnterEvent>
#include <QFile>
#include <QFocusEvent>
#include <QImageReader>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "gui/widgets/skin.h"
#include "gui/widgets/skin_window.h"

namespace {

// Style sheets of the skin pick pictures and states by these properties.
void Repolish(QWidget* widget) {
  // Qt matches property selectors when it polishes a widget, so setting a property alone would
  // leave the old look in place.
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  widget->update();
}

// The delay each frame of a GIF declares, in milliseconds, read from the file itself: the
// image reader puts its own value in place of a zero. Empty when the data is no GIF.
std::vector<int> GifFrameDelays(const QByteArray& data) {
  std::vector<int> delays;
  const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
  const qsizetype size = data.size();
  if (size < 13 || !data.startsWith("GIF")) return delays;
  qsizetype at = 13;
  // The first 13 bytes are the signature and screen descriptor. The top bit of byte 10 announces a
  // colour table of three-byte entries, its low three bits giving the size: 7 means 256 entries,
  // or 768 bytes, which moves the position from 13 to 781.
  if (bytes[10] & 0x80) at += 3 * (qsizetype(1) << ((bytes[10] & 7) + 1));
  // Data lies in sub-blocks, each led by its length, and a zero length ends the run; the position
  // is left just past that zero.
  auto skip_blocks = [&] {
    while (at < size && bytes[at] != 0) at += bytes[at] + 1;
    ++at;
  };
  int pending = 0;
  while (at < size) {
    const uchar kind = bytes[at++];
    if (kind == 0x21 && at < size) {
      const uchar label = bytes[at++];
      // The delay is stored low byte first in hundredths of a second: bytes 0A 00 give 10, kept as
      // 100 ms. It precedes its image, so it waits in pending until that image has been passed.
      if (label == 0xF9 && at + 3 < size && bytes[at] >= 4) pending = (bytes[at + 2] | bytes[at + 3] << 8) * 10;
      skip_blocks();
    } else if (kind == 0x2C && at + 9 <= size) {
      const uchar flags = bytes[at + 8];
      at += 9;
      if (flags & 0x80) at += 3 * (qsizetype(1) << ((flags & 7) + 1));
      ++at;  // LZW minimum code size
      skip_blocks();
      delays.push_back(pending);
      // Without this reset, a frame that has no control block would inherit the delay of the frame
      // before it.
      pending = 0;
    } else {
      break;  // the trailer, or something we don't read
    }
  }
  return delays;
}

}  // namespace

// ---- CEditUIEx

CEditUIEx::CEditUIEx(QWidget* parent) : QLineEdit(parent) {}

void CEditUIEx::SetDefaultTip(const QString& tip) {
  default_tip_ = tip;
  // While the user is in the edit the new hint is only stored; focusOutEvent shows it later.
  if (!hasFocus()) setPlaceholderText(tip);
}

void CEditUIEx::SetAutoEncode(bool on) {
  auto_encode_ = on;
  // Only the display is masked; text() still returns what was typed.
  setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal);
}

void CEditUIEx::focusInEvent(QFocusEvent* event) {
  if (isEnabled()) setPlaceholderText(QString());
  QLineEdit::focusInEvent(event);
}

void CEditUIEx::focusOutEvent(QFocusEvent* event) {
  if (isEnabled()) setPlaceholderText(default_tip_);
  QLineEdit::focusOutEvent(event);
}

// ---- CImageUI

CImageUI::CImageUI(QWidget* parent) : QLabel(parent) {
  // Frames differ in delay, so the timer fires once and NextFrame starts it again with the next
  // frame's own value.
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &CImageUI::NextFrame);
}

int CImageUI::FrameDelay(int file_delay_ms) {
  // Both limits are themselves accepted: 10 and 5000 stay, while 9 and 5001 become 80.
  return file_delay_ms < 10 || file_delay_ms > 5000 ? 80 : file_delay_ms;
}

void CImageUI::SetBkImage(const QString& name) {
  // The timer and frame_ are reset along with the vectors, because NextFrame and paintEvent index
  // them with frame_.
  Stop();
  frames_.clear();
  delays_.clear();
  frame_ = 0;
  image_name_ = name;
  const QString file =
      name.startsWith(u':') || name.startsWith(u'/') ? name
                                                     : u':' + QLatin1String(kSkinRoot) + u'/' + name;
  QFile source(file);
  // An unreadable file gives empty data and so no frames, and paintEvent then falls back to the
  // plain label.
  const QByteArray data = source.open(QIODevice::ReadOnly) ? source.readAll() : QByteArray();
  const std::vector<int> declared = GifFrameDelays(data);
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  for (;;) {
    QImage image = reader.read();
    if (image.isNull()) break;
    const size_t index = frames_.size();
    frames_.push_back(std::move(image));
    // Declared delays are matched to frames by position. For a picture that is no GIF the list is
    // empty, so the reader's delay is used instead.
    delays_.push_back(FrameDelay(index < declared.size() ? declared[index] : reader.nextImageDelay()));
    if (!reader.canRead()) break;
  }
  update();
  if (frames_.size() >= 2) timer_.start(delays_[0]);
}

void CImageUI::Stop() { timer_.stop(); }

void CImageUI::NextFrame() {
  if (frames_.size() < 2) return;
  // After the last frame the index wraps, with three frames from 2 to 0, so the picture loops
  // until Stop or a new image.
  frame_ = (frame_ + 1) % static_cast<int>(frames_.size());
  update();
  timer_.start(delays_[static_cast<size_t>(frame_)]);
}

void CImageUI::paintEvent(QPaintEvent* event) {
  if (frames_.empty()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(rect(), frames_[static_cast<size_t>(frame_)]);
}

// ---- CElideLabel

CElideLabel::CElideLabel(QWidget* parent) : QLabel(parent) {}

QString CElideLabel::ShownText() const {
  const int room = contentsRect().width() - 2 * margin() - indent();
  // A label narrower than its margins would give a negative width, hence the floor of 0.
  return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(room, 0));
}

// Draws the frame and text itself instead of calling QLabel's painting, which would draw the whole
// text. visualAlignment mirrors left and right in right-to-left layouts.
void CElideLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawFrame(&painter);
  const int inset = margin();
  QRect area = contentsRect().adjusted(inset, inset, -inset, -inset);
  area.setLeft(area.left() + std::max(indent(), 0));
  style()->drawItemText(&painter, area,
                        QStyle::visualAlignment(layoutDirection(), alignment()) | Qt::TextSingleLine,
                        palette(), isEnabled(), ShownText(), foregroundRole());
}

// ---- list items

CListElementUI::CListElementUI(QWidget* parent) : QFrame(parent) {
  setAttribute(Qt::WA_Hover);
  // Both properties exist from the start, so style rules that test for "false" match before the
  // first hover or selection.
  setProperty("hot", false);
  setProperty("selected", false);
}

void CListElementUI::ShowOperations(bool show) {
  if (QWidget* operate = findChild<QWidget*>(QStringLiteral("share_item_operate")))
    operate->setVisible(show);
}

void CListElementUI::enterEvent(QEnterEvent* event) {
  QFrame::enterEvent(event);
  if (!isEnabled()) return;
  hot_ = true;
  setProperty("hot", true);
  ShowOperations(true);
  Repolish(this);
}

void CListElementUI::leaveEvent(QEvent* event) {
  QFrame::leaveEvent(event);
  // Tests hot_, not isEnabled(): an item disabled under the mouse must still lose its highlight
  // and buttons.
  if (!hot_) return;
  hot_ = false;
  setProperty("hot", false);
  ShowOperations(false);
  Repolish(this);
}

// ---- CShareListUI

CShareListUI::CShareListUI(QWidget* parent) : QScrollArea(parent) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body_ = new QWidget;
  body_->setObjectName(QStringLiteral("list_body"));
  layout_ = new QVBoxLayout(body_);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  // This stretch stays last in the layout and takes the spare height, keeping the items packed at
  // the top; Add inserts just before it.
  layout_->addStretch(1);
  setWidget(body_);
}

bool CShareListUI::Add(CListElementUI* item) {
  if (item == nullptr) return false;
  item->setParent(body_);
  layout_->insertWidget(layout_->count() - 1, item);
  items_.push_back(item);
  // Changing a widget's parent hides it, so it has to be shown again.
  item->show();
  item->ShowOperations(false);  // a new item starts without the mouse over it
  return true;
}

CListElementUI* CShareListUI::GetItemAt(int index) const {
  return index >= 0 && index < GetCount() ? items_[static_cast<size_t>(index)] : nullptr;
}

int CShareListUI::GetItemIndex(const QWidget* item) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i] == item) return static_cast<int>(i);
  return -1;
}

bool CShareListUI::Remove(CListElementUI* item) {
  const int index = GetItemIndex(item);
  if (index < 0) return false;
  items_.erase(items_.begin() + index);
  if (selected_ == index) selected_ = -1;
  // Items behind the removed one move up a place: with 3 selected, removing 1 leaves 2 selected. A
  // selection just cleared to -1 is unaffected.
  if (selected_ > index) --selected_;
  Discard(item);
  return true;
}

void CShareListUI::RemoveAll() {
  // Discard leaves items_ alone, so the loop stays valid; the vector is cleared afterwards.
  for (CListElementUI* item : items_) Discard(item);
  items_.clear();
  selected_ = -1;
}

void CShareListUI::Discard(CListElementUI* item) {
  layout_->removeWidget(item);
  item->hide();
  // Deletion waits for the event loop, so an item can be removed from a handler of one of its own
  // buttons.
  item->deleteLater();
}

void CShareListUI::SelectItem(int index) {
  if (CListElementUI* old = GetItemAt(selected_)) {
    old->setProperty("selected", false);
    Repolish(old);
  }
  // An index out of range clears the selection, as -1 does.
  selected_ = GetItemAt(index) != nullptr ? index : -1;
  if (CListElementUI* now = GetItemAt(selected_)) {
    now->setProperty("selected", true);
    Repolish(now);
    // Brings the body to its current size first, so that scrolling to a recently added item uses
    // up-to-date geometry.
    body_->adjustSize();
    ensureWidgetVisible(now, 0, 0);
  }
}

// ---- helpers

QWidget* CreateListItemControl(const QString& class_name, QWidget* parent) {
  if (class_name == QLatin1String("ShareListElememt")) return new CShareListElementUI(parent);
  if (class_name == QLatin1String("FriendListElement")) return new CFriendListElementUI(parent);
  if (class_name == QLatin1String("ElideLabel")) return new CElideLabel(parent);
  return nullptr;
}

QString ShareDisplayName(const QString& path) {
  QString trimmed = path.left(259);
  // "/home/u/Music/" loses its last slash, and the cut after the slash at index 7 leaves "Music".
  // If a backslash remains, the cut is made there, even when a slash follows it.
  if (trimmed.endsWith(u'\\') || trimmed.endsWith(u'/')) trimmed.chop(1);
  qsizetype at = trimmed.lastIndexOf(u'\\');
  if (at < 0) at = trimmed.lastIndexOf(u'/');
  return at < 0 ? trimmed : trimmed.mid(at + 1);
}

bool AddShareListItem(const QString& path, CSkinWindow& builder, CShareListUI& list,
                      bool is_private) {
  QWidget* built = builder.BuildSkin(QStringLiteral("share_list_item.xml"), nullptr);
  auto* item = qobject_cast<CShareListElementUI*>(built);
  QLabel* logo = item ? item->findChild<QLabel*>(QStringLiteral("logo_share_attr")) : nullptr;
  QLabel* name = item ? item->findChild<QLabel*>(QStringLiteral("share_directory_name")) : nullptr;
  if (logo == nullptr || name == nullptr) {
    // The built widget has no parent yet, so it must be freed here; deleting null is harmless when
    // nothing was built.
    delete built;
    return false;
  }
  item->SetUserData(path);
  logo->setProperty("bkimage", is_private ? QStringLiteral("private_share_folder.png")
                                          : QStringLiteral("public_share_folder.png"));
  Repolish(logo);
  name->setText(ShareDisplayName(path));
  name->setToolTip(path);
  return list.Add(item);
}

bool AddFriendListItem(CSkinWindow& builder, CShareListUI& list, const QString& account) {
  QWidget* built = builder.BuildSkin(QStringLiteral("share_friend_item.xml"), nullptr);
  auto* item = qobject_cast<CFriendListElementUI*>(built);
  QLabel* label =
      item ? item->findChild<QLabel*>(QStringLiteral("share_friend_account")) : nullptr;
  if (label == nullptr) {
    delete built;
    return false;
  }
  label->setText(account);
  return list.Add(item);
}

CListElementUI* FindOwningListElement(QWidget* control) {
  // The search starts at the parent, so an item passed in does not find itself.
  for (QWidget* up = control != nullptr ? control->parentWidget() : nullptr; up != nullptr;
       up = up->parentWidget()) {
    if (auto* item = qobject_cast<CListElementUI*>(up)) return item;
  }
  return nullptr;
}
