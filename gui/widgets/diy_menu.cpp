/*
 * Draws the tray menu through a style object that the menu owns and shares with its pop-ups. Each
 * item's QAction carries the command id; while painting, the style finds the action at the item's
 * place and asks the menu for the text, font and icon of that id. Adding or modifying an item
 * therefore sets both the action's text, which is measured for the width, and the text table,
 * which supplies what is drawn. A chosen action leaves as the Command signal with its id.
 */
#include "gui/widgets/diy_menu.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

#include <algorithm>
#include <cmath>

#include "gui/widgets/lang_font.h"
#include "gui/widgets/png_resources.h"

namespace {

QFont MenuFont(const ILanguages* languages) {
  // The face of the language, as in the windows; the items are sized for 8 points regular.
  QFont font = CreateLangFont("FONT_DEFAULT", false, nullptr, languages);
  font.setPointSize(8);
  font.setWeight(QFont::Normal);
  return font;
}

constexpr QRgb kFrameColor = 0xFFD7D7D7;
constexpr QRgb kPopupArrowColor = 0xFF434343;

}  // namespace

// Measures and draws the menu's items; shared by the menu and its pop-ups.
class CDiyMenu::Style : public QProxyStyle {
 public:
  explicit Style(const CDiyMenu& owner) : owner_(owner) {}

  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    switch (metric) {
      // One pixel for the frame that PE_FrameMenu draws; the zero margins below let the item
      // columns run on without gaps.
      case PM_MenuPanelWidth:
        return 1;
      case PM_MenuHMargin:
      case PM_MenuVMargin:
      case PM_MenuTearoffHeight:
        return 0;
      default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
  }

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_Menu_AllowActiveAndDisabled) return 1;  // disabled items light up too
    return QProxyStyle::styleHint(hint, option, widget, data);
  }

  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    if (type != CT_MenuItem) return QProxyStyle::sizeFromContents(type, option, size, widget);
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (item != nullptr && item->menuItemType == QStyleOptionMenuItem::Separator)
      return {kItemWidth, kSeparatorHeight};
    // The menu takes the widest item's width: a long text widens all of them.
    return {owner_.ItemWidth(item != nullptr ? item->text : QString()), kItemHeight};
  }

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    switch (element) {
      case PE_PanelMenu:
        painter->fillRect(option->rect, QColor::fromRgba(kTextColumnColor));
        return;
      case PE_FrameMenu:
        painter->save();
        painter->setPen(QColor::fromRgba(kFrameColor));
        painter->setBrush(Qt::NoBrush);
        // A one-pixel pen reaches one pixel past the given width and height, so a menu 132 pixels
        // wide passes 131 to keep its right edge visible.
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
        return;
      default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
  }

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (element == CE_MenuEmptyArea) {
      painter->fillRect(option->rect, QColor::fromRgba(kTextColumnColor));
      return;
    }
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element != CE_MenuItem || item == nullptr) {
      QProxyStyle::drawControl(element, option, painter, widget);
      return;
    }
    const auto* menu = qobject_cast<const QMenu*>(widget);
    // The style option carries no command id, so the action is looked up by the item's position.
    // Without an action the id is 0, which has neither text nor icon.
    const QAction* action = menu != nullptr ? menu->actionAt(option->rect.center()) : nullptr;
    DrawItem(*item, action != nullptr ? CommandId(action) : 0, painter);
  }

 private:
  void DrawItem(const QStyleOptionMenuItem& item, unsigned id, QPainter* painter) const {
    const bool separator = item.menuItemType == QStyleOptionMenuItem::Separator;
    const bool selected = (item.state & State_Selected) && !separator;
    const QRect rect = item.rect;
    const int w = rect.width();
    const int h = rect.height();
    painter->save();
    painter->translate(rect.topLeft());
    painter->fillRect(0, 0, kIconColumn, h,
                      QColor::fromRgba(selected ? kSelectedIconColumnColor : kIconColumnColor));
    painter->fillRect(kIconColumn, 0, w - kIconColumn, h,
                      QColor::fromRgba(selected ? kSelectedTextColumnColor : kTextColumnColor));
    const QImage icon =
        LoadPngResource(IconId(id, owner_.MobileOnline()), painter->device()->devicePixelRatioF());
    // The icon column is as wide as an item is high, so h centres the icon both ways: a 16-pixel
    // icon starts at (27 - 16) / 2 = 5.
    const QSize icon_size = PictureSize(icon);
    if (!icon.isNull())
      painter->drawImage((h - icon_size.width()) / 2, (h - icon_size.height()) / 2, icon);
    if (separator) {
      painter->fillRect(kIconColumn, 0, w - kIconColumn, 1, QColor::fromRgba(kSeparatorColor));
    } else {
      painter->setFont(owner_.Font());
      painter->setPen(QColor::fromRgba((item.state & State_Enabled) ? kTextColor
                                                                    : kDisabledTextColor));
      painter->drawText(QRect(kIconColumn, 0, w - kIconColumn, h),
                        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                        owner_.ItemText(id));
      if (item.menuItemType == QStyleOptionMenuItem::SubMenu) DrawPopupArrow(w, h, painter);
    }
    painter->restore();
  }

  // The pointer of a pop-up item, which the menu itself adds beside the drawn item.
  static void DrawPopupArrow(int w, int h, QPainter* painter) {
    // In an item of 130 by 27 the pointer runs from (118, 10) through (121.5, 13.5) to (118, 17),
    // inside the 20 pixels kept free right of the text.
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(QColor::fromRgba(kPopupArrowColor), 1.5, Qt::SolidLine, Qt::RoundCap,
                         Qt::RoundJoin));
    const qreal y = h / 2.0;
    const QPointF points[] = {{w - 12.0, y - 3.5}, {w - 8.5, y}, {w - 12.0, y + 3.5}};
    painter->drawPolyline(points, 3);
  }

  const CDiyMenu& owner_;
};

CDiyMenu::CDiyMenu(const ILanguages* languages, QWidget* parent)
    : QMenu(parent), languages_(languages), style_(std::make_unique<Style>(*this)) {
  setStyle(style_.get());
  // QMenu passes a choice made in a pop-up on to the menu that opened it, so this one connection
  // serves them all.
  connect(this, &QMenu::triggered, this,
          [this](QAction* action) { emit Command(CommandId(action)); });
}

CDiyMenu::~CDiyMenu() {
  // The pop-ups and this menu drop the style before it goes.
  for (QMenu* popup : findChildren<QMenu*>()) popup->setStyle(nullptr);
  // Members are destroyed before the QMenu base, which deletes the child pop-ups; a style still
  // set would be gone by then.
  setStyle(nullptr);
}

QAction* CDiyMenu::AddItem(unsigned command_id, const QString& text) {
  QAction* action = addAction(text);
  action->setData(command_id);
  // DrawItem() takes its text from this table, so an item with id 0 shows none, and items sharing
  // an id show the text set last.
  if (command_id != 0) texts_[command_id] = text;
  return action;
}

QMenu* CDiyMenu::AddPopup(unsigned id, const QString& text) {
  auto* popup = new QMenu(this);
  popup->setStyle(style_.get());
  QAction* action = addMenu(popup);
  action->setText(text);
  action->setData(id);
  if (id != 0) texts_[id] = text;
  return popup;
}

QAction* CDiyMenu::FindCommand(const QMenu& menu, unsigned command_id) const {
  for (QAction* action : menu.actions()) {
    // Separators carry id 0 and are passed over, so a search for 0 can't return one. The search
    // goes depth first and the first match wins; a pop-up item is tested before its own entries.
    if (!action->isSeparator() && CommandId(action) == command_id) return action;
    if (const QMenu* popup = action->menu()) {
      if (QAction* found = FindCommand(*popup, command_id)) return found;
    }
  }
  return nullptr;
}

bool CDiyMenu::ModifyItem(unsigned new_id, unsigned flags, unsigned position,
                          const QString& text) {
  QAction* action = nullptr;
  if (flags & MF_BYPOSITION) {
    const QList<QAction*> items = actions();
    if (position < unsigned(items.size())) action = items[position];
  } else {
    action = FindCommand(*this, position);
  }
  if (action == nullptr) return false;
  // The flags state the whole result, not a change: a call without MF_SEPARATOR turns a separator
  // back into an item, and one without MF_GRAYED and MF_DISABLED enables it.
  const bool separator = (flags & MF_SEPARATOR) != 0 && action->menu() == nullptr;
  action->setSeparator(separator);
  // A separator gives up its id and can then be reached only by position. ModifyItem(32788,
  // MF_BYCOMMAND, 32787, text) makes the item send 32788, and its icon changes from 281 to 282.
  action->setData(separator ? 0u : new_id);
  action->setEnabled((flags & (MF_GRAYED | MF_DISABLED)) == 0);
  if (!separator) action->setText(text);
  if (new_id != 0) texts_[new_id] = text;
  update();
  return true;
}

QFont CDiyMenu::Font() const { return MenuFont(languages_); }

int CDiyMenu::ItemWidth(const QString& text) const {
  const qreal advance = QFontMetricsF(Font()).horizontalAdvance(text);
  // A text 60.2 pixels wide needs 27 + 61 + 20 = 108 and gets 130; one of 100.4 needs 27 + 101 +
  // 20 = 148 and widens the menu.
  return std::max(kItemWidth, kIconColumn + int(std::ceil(advance)) + kTextRightRoom);
}

bool CDiyMenu::SetItemToolTip(unsigned command_id, const QString& tip) {
  QAction* action = FindCommand(*this, command_id);
  if (action == nullptr) return false;
  action->setToolTip(tip);
  // Menus show only the tips set here; an item without one shows none.
  setToolTipsVisible(true);
  // The setting belongs to each menu, so the pop-ups that exist now, nested ones too, need it as
  // well.
  for (QMenu* popup : findChildren<QMenu*>()) popup->setToolTipsVisible(true);
  return true;
}

void CDiyMenu::SetMobileOnline(bool online) {
  mobile_online_ = online;
  update();
}

QString CDiyMenu::ItemText(unsigned command_id) const {
  const auto it = texts_.find(command_id);
  return it == texts_.end() ? QString() : it->second;
}

// An action without data gives 0, the id that stands for no command.
unsigned CDiyMenu::CommandId(const QAction* action) { return action->data().toUInt(); }

int CDiyMenu::IconId(unsigned command_id, bool mobile_online) {
  static constexpr struct { unsigned command; int icon; } kIcons[] = {
      {32810, 287}, {32788, 282}, {32853, 409}, {32784, 286},
      {32848, 284}, {32806, 283}, {32787, 281}, {32827, 322}};
  // The phone state has two icons, so it is settled before the table of fixed ones.
  if (command_id == kPhoneStateCommand) return mobile_online ? 285 : 280;
  for (const auto& entry : kIcons)
    if (entry.command == command_id) return entry.icon;
  return 0;
}
