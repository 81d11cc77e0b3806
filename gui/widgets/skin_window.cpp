/*
 * Builds a frameless dialog from a layout in the current skin and routes its events to a subclass.
 * Create() calls pure virtual methods, so it must run after construction, and LoadSkin must have
 * succeeded before it. It builds the controls, applies the styles, reads the root's properties,
 * sizes the window and ends with InitWindow. Button clicks reach Notify through connections made
 * in BuildSkin, and the first show reports there too. Presses and moves are offered to the caption
 * drag first and go to the dialog only when it declines them.
 */
#include "gui/widgets/skin_window.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QUiLoader>

#include <functional>
#include <utility>

#include "gui/widgets/png_resources.h"
#include "gui/widgets/skin.h"
#include "gui/widgets/window_frame.h"

namespace {

QString SkinPath(const QString& file) {
  return u':' + QLatin1String(kSkinRoot) + u'/' + file;
}

// Asks the window for its own controls first.
class SkinLoader : public QUiLoader {
 public:
  explicit SkinLoader(std::function<QWidget*(const QString&, QWidget*)> factory)
      : factory_(std::move(factory)) {}
  QWidget* createWidget(const QString& class_name, QWidget* parent,
                        const QString& name) override {
    if (QWidget* own = factory_(class_name, parent)) {
      // FindControl looks controls up by object name, so the window's own controls need the
      // layout's name as well.
      own->setObjectName(name);
      return own;
    }
    return QUiLoader::createWidget(class_name, parent, name);
  }

 private:
  std::function<QWidget*(const QString&, QWidget*)> factory_;
};

// A label's "picture" (":/png/<id>.png"): painted from the picture's 2x rendering on a 2x
// screen, which a pixmap in the layout would not be.
void ShowPicture(QLabel& label) {
  const QString path = label.property("picture").toString();
  if (path.isEmpty()) return;
  // ":/png/174.png" gives id 174 and goes through the picture cache at the screen's ratio; any
  // other path is loaded as it stands.
  static const QRegularExpression kPicture(QStringLiteral("^:/png/(\\d+)\\.png$"));
  const QRegularExpressionMatch match = kPicture.match(path);
  const QImage image = match.hasMatch()
                           ? LoadPngResource(match.captured(1).toInt(), label.devicePixelRatioF())
                           : QImage(path);
  label.setPixmap(QPixmap::fromImage(image));
}

}  // namespace

CSkinWindow::CSkinWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  // The lambda runs after construction, so the call reaches the subclass's override.
  connect(this, &QDialog::finished, this, [this] { OnFinalMessage(); });
}

CSkinWindow::~CSkinWindow() = default;

bool CSkinWindow::Create() {
  setObjectName(GetWindowClassName());
  QWidget* root = BuildSkin(GetSkinFile(), this);
  if (root == nullptr) return false;
  // Set only once the build is done: while CreateControl runs for this layout, FindControl still
  // returns null.
  root_ = root;
  QFile style(SkinPath(QStringLiteral("skin.qss")));
  // The shared sheet goes first so that the root's own rules, coming later, win where both are
  // equally specific. Without a skin.qss the root keeps just its own sheet.
  if (style.open(QIODevice::ReadOnly))
    root_->setStyleSheet(QString::fromUtf8(style.readAll()) + root_->styleSheet());
  round_corner_ = root_->property("roundcorner").toSize();
  caption_height_ = root_->property("caption").toInt();
  resize(root_->size());
  // Qt holds back the resize event of a hidden window until it is shown, so the root is fitted
  // here, before InitWindow sees it.
  root_->setGeometry(rect());
  InitWindow();
  return true;
}

QWidget* CSkinWindow::BuildSkin(const QString& skin_file, QWidget* parent) {
  QFile layout(SkinPath(skin_file));
  if (!layout.open(QIODevice::ReadOnly)) return nullptr;
  SkinLoader loader([this](const QString& name, QWidget* owner) {
    return CreateControl(name, owner);
  });
  QWidget* built = loader.load(&layout, parent);
  if (built == nullptr) return nullptr;
  // findChildren covers descendants but not the built root itself, so a layout whose root is a
  // label or a button gets no picture or click report for it.
  for (QLabel* label : built->findChildren<QLabel*>()) ShowPicture(*label);
  // Enter belongs to the window's own key handling, not to whichever button Qt would make the
  // default.
  for (QPushButton* button : built->findChildren<QPushButton*>()) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  for (QAbstractButton* button : built->findChildren<QAbstractButton*>()) {
    connect(button, &QAbstractButton::clicked, this,
            [this, button] { Notify(QStringLiteral("click"), button); });
  }
  return built;
}

void CSkinWindow::Notify(const QString&, QWidget*) {}

bool CSkinWindow::OnCaptionButton(const QString& name) {
  if (name == QLatin1String("minbtn")) showMinimized();
  else if (name == QLatin1String("maxbtn")) showMaximized();
  else if (name == QLatin1String("restorebtn")) showNormal();
  else return false;
  return true;
}

void CSkinWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (initialised_) return;
  // Set before the call, so that a show triggered from inside Notify does not report "windowinit"
  // twice.
  initialised_ = true;
  Notify(QStringLiteral("windowinit"), nullptr);
}

void CSkinWindow::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Guards against a resize that comes before Create() has built the root.
  if (root_ != nullptr) root_->setGeometry(rect());
  if (round_corner_.isEmpty() || isMinimized()) return;
  SetRoundedMask(*this, QRectF(0, 0, width() + 1, height() + 1), round_corner_);
}

void CSkinWindow::mousePressEvent(QMouseEvent* event) {
  if (!drag_.Press(*this, *event, caption_height_)) QDialog::mousePressEvent(event);
}

void CSkinWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!drag_.Move(*this, *event)) QDialog::mouseMoveEvent(event);
}

void CSkinWindow::mouseReleaseEvent(QMouseEvent* event) {
  drag_.Release();
  QDialog::mouseReleaseEvent(event);
}
