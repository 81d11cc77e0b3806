// The share windows' controls and their pop-up menu, built from the real skins (offscreen).
#include <QApplication>
#include <QBuffer>
#include <QEnterEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/share/share_common.h"
#include "gui/share/share_controls.h"
#include "gui/share/share_menu.h"
#include "gui/widgets/skin.h"
#include "tests/support/temp_dir.h"

namespace {

// Drives the share windows' widgets with synthetic mouse, key and focus events and checks the
// text, pixels and notifications that result. The skin tests call LoadSkin before creating a
// window or menu and call it again with -1 when they finish. Item clicks travel from the button to
// the window's Notify, which logs the control's name in a vector. Menu choices arrive through a
// queued signal, so those tests have to run the event loop before they read what was chosen.
// Focus, animation and closing also happen over time, so they are polled with qWaitFor instead of
// being checked at once.
const QString kProgramFolder = QStringLiteral(VARDEL_BUILD_DIR "/gui");

// A window that builds the share items with the share windows' factory.
class ItemWindow : public CSkinWindow {
 public:
  QString GetSkinFile() const override { return QStringLiteral("share_mainWnd.xml"); }
  QString GetWindowClassName() const override { return QStringLiteral("ItemWindow"); }
  // Called with the name of a control to build. The list itself is made here, and every other name
  // goes to the shared item factory, so the rows under test are built by the same code as in the
  // share windows.
  QWidget* CreateControl(const QString& name, QWidget* parent) override {
    if (name == QLatin1String("ShareList")) return new CShareListUI(parent);
    return CreateListItemControl(name, parent);
  }
  // Object names of the clicked controls, in click order. Two rows can hold buttons with the same
  // name, so an entry tells which button was pressed but not which row it belonged to.
  std::vector<std::string> clicks;

 protected:
  void InitWindow() override { ApplyShareStyle(Root()); }
  void Notify(const QString& type, QWidget* control) override {
    if (type == QLatin1String("click")) clicks.push_back(control->objectName().toStdString());
  }
};

// Gives each test a created window with an empty-handed start: rows are added by the tests through
// AddShareListItem and AddFriendListItem. A failed ASSERT in SetUp skips the test body, so tests
// can use list_ without checking it.
class ShareControlsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadSkin(kProgramFolder, 1));
    ASSERT_TRUE(window_.Create());
    list_ = window_.FindControl<CShareListUI>(QStringLiteral("share_list"));
    ASSERT_NE(list_, nullptr);
  }
  // Runs while window_ still exists, because fixture members are destroyed after TearDown. It also
  // runs when SetUp failed.
  void TearDown() override { LoadSkin(kProgramFolder, -1); }

  ItemWindow window_;
  // Points into the control tree of window_, which must outlive any use of it.
  CShareListUI* list_ = nullptr;
};

// A GIF of 1x1 pixels whose frames declare the given delays (hundredths of a second).
QByteArray AnimatedGif(const std::vector<int>& delays) {
  QByteArray gif("GIF89a");
  gif += QByteArray::fromHex("01000100" "80" "00" "00");  // 1x1, 2-colour global table
  gif += QByteArray::fromHex("000000" "ffffff");
  // The application extension with a loop count of zero makes the animation repeat without end,
  // which the wrap from the last frame to the first relies on.
  gif += QByteArray::fromHex("21ff0b") + "NETSCAPE2.0" + QByteArray::fromHex("03010000" "00");
  for (size_t i = 0; i < delays.size(); ++i) {
    gif += QByteArray::fromHex("21f904" "00");
    // The delay is stored as 16 bits, low byte first: 600 is 0x0258, so 0x58 is written here and
    // 0x02 by the next line. Values must stay within 0 to 65535.
    gif += static_cast<char>(delays[i] & 0xFF);
    gif += static_cast<char>(delays[i] >> 8);
    gif += QByteArray::fromHex("00" "00");
    gif += QByteArray::fromHex("2c" "00000000" "01000100" "00");
    // Minimum code size 2, one sub-block: clear, the pixel (colour i % 2), end.
    gif += QByteArray::fromHex(i % 2 == 0 ? "02024c01" "00" : "02024401" "00");
  }
  gif += ';';
  return gif;
}

}  // namespace

TEST(EditExTest, TipShowsWhileEmptyAndUnfocusedAndTypedTextIsMasked) {
  QWidget window;
  auto* edit = new CEditUIEx(&window);
  auto* other = new QLineEdit(&window);
  other->move(0, 40);
  edit->setProperty("defaulttip", QStringLiteral("Password"));
  edit->setProperty("autoencode", true);
  window.show();
  // Keyboard focus is granted only inside the active window, so without this the waits on hasFocus
  // below could time out.
  QApplication::setActiveWindow(&window);
  other->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return other->hasFocus(); }));

  EXPECT_EQ(edit->placeholderText(), "Password");  // readable: a placeholder is never masked
  EXPECT_TRUE(edit->text().isEmpty());

  edit->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }));
  EXPECT_TRUE(edit->placeholderText().isEmpty());
  QTest::keyClicks(edit, "secret");
  EXPECT_EQ(edit->text(), "secret");
  // QLineEdit keeps the typed characters in text() and what it paints in displayText(), so
  // comparing both shows that masking changes the display and not the value.
  EXPECT_NE(edit->displayText(), "secret");

  edit->clear();
  other->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return other->hasFocus(); }));
  EXPECT_EQ(edit->placeholderText(), "Password");
  EXPECT_TRUE(edit->text().isEmpty());  // callers never read the tip as typed text
}

TEST(ImageExTest, FrameDelaysOutsideTheSaneRangeBecome80Ms) {
  const struct {
    // Both limits belong to the accepted range: 10 and 5000 pass unchanged, while their neighbours
    // 9 and 5010 fall back to 80.
    int file_ms;
    int expected;
  } cases[] = {{0, 80}, {9, 80}, {10, 10}, {120, 120}, {5000, 5000}, {5010, 80}, {6000, 80}};
  for (const auto& c : cases) EXPECT_EQ(CImageUI::FrameDelay(c.file_ms), c.expected) << c.file_ms;
}

TEST(ImageExTest, AnAnimatedGifPlaysWithItsClampedDelaysAndStops) {
  TempDir dir;
  const QString file = QString::fromStdString(dir.Path() + "/wait.gif");
  // The GIF contains zero bytes. QByteArray::toStdString copies by size, so the content is not cut
  // at the first of them.
  WriteFile(file.toStdString(), AnimatedGif({0, 600, 3}).toStdString());
  CImageUI image;
  image.resize(16, 16);
  image.SetBkImage(file);
  ASSERT_EQ(image.FrameCount(), 3);
  // The file's hundredths become 0, 6000 and 30 ms. The first two lie outside the accepted range
  // and turn into 80, while 30 is kept.
  EXPECT_EQ(image.FrameDelays(), (std::vector<int>{80, 80, 30}));
  EXPECT_TRUE(image.IsPlaying());
  // The limit of 5 seconds is also a check on the clamping: a second frame held for its declared
  // 6000 ms would not give way to index 2 in time.
  ASSERT_TRUE(QTest::qWaitFor([&] { return image.FrameIndex() == 2; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return image.FrameIndex() == 0; }, 5000));  // wraps

  image.Stop();
  // Read after Stop, so the test doesn't depend on which frame was showing when the animation
  // ended.
  const int stopped_at = image.FrameIndex();
  EXPECT_FALSE(image.IsPlaying());
  // Longer than the longest clamped delay of 80 ms, so a timer left running would have fired in
  // the meantime.
  QTest::qWait(200);
  EXPECT_EQ(image.FrameIndex(), stopped_at);
}

TEST(ImageExTest, AStillPictureDoesNotAnimate) {
  ASSERT_TRUE(LoadSkin(kProgramFolder, 1));
  CImageUI image;
  image.SetBkImage(QStringLiteral(":/png/1003.png"));
  EXPECT_EQ(image.FrameCount(), 1);
  EXPECT_FALSE(image.IsPlaying());
  LoadSkin(kProgramFolder, -1);
}

TEST(ShareDisplayNameTest, TheLastComponentAfterOneTrailingSeparator) {
  // Slash and backslash both separate, even mixed in one path. A single trailing separator is
  // dropped before the last component is taken, so "/data/photos/" gives "photos", and "/" leaves
  // nothing and gives an empty name.
  const struct {
    const char* path;
    const char* name;
  } cases[] = {{"/data/photos", "photos"}, {"/data/photos/", "photos"},
               {"C:\\users\\me\\", "me"},  {"folder", "folder"},
               {"/data/a\\b", "b"},        {"/", ""}};
  for (const auto& c : cases) EXPECT_EQ(ShareDisplayName(c.path), c.name) << c.path;
}

TEST_F(ShareControlsTest, ItemsShowTheFolderNameAndThePrivateOrPublicPicture) {
  ASSERT_TRUE(AddShareListItem("/data/holiday photos/", window_, *list_, true));
  ASSERT_TRUE(AddShareListItem("/data/docs", window_, *list_, false));
  ASSERT_EQ(list_->GetCount(), 2);
  const struct {
    int index;
    const char* name;
    const char* path;
    const char* picture;
  } cases[] = {{0, "holiday photos", "/data/holiday photos/", "private_share_folder.png"},
               {1, "docs", "/data/docs", "public_share_folder.png"}};
  for (const auto& c : cases) {
    CListElementUI* item = list_->GetItemAt(c.index);
    EXPECT_EQ(item->ClassName(), "ShareListElementUI");
    // The row keeps the path exactly as it was passed, trailing slash included. The shortened name
    // is for display, so code that needs the folder must read UserData and not the label.
    EXPECT_EQ(item->UserData(), c.path);
    EXPECT_EQ(item->findChild<QLabel*>("share_directory_name")->text(), c.name);
    auto* logo = item->findChild<QLabel*>("logo_share_attr");
    EXPECT_EQ(logo->property("bkimage").toString(), c.picture);
  }
  // The two pictures differ on screen.
  window_.show();
  // Grabbing the rendered labels goes further than the property check above: two pictures that
  // failed to load would have the right names and still look the same.
  const QImage first = list_->GetItemAt(0)->findChild<QLabel*>("logo_share_attr")->grab().toImage();
  const QImage second = list_->GetItemAt(1)->findChild<QLabel*>("logo_share_attr")->grab().toImage();
  EXPECT_NE(first, second);
}

TEST_F(ShareControlsTest, AButtonInsideAnItemFindsItsItemAndReportsItsClick) {
  ASSERT_TRUE(AddShareListItem("/data/a", window_, *list_, false));
  ASSERT_TRUE(AddFriendListItem(window_, *list_, "b@y.org"));
  CListElementUI* share = list_->GetItemAt(0);
  CListElementUI* friend_item = list_->GetItemAt(1);
  EXPECT_EQ(friend_item->ClassName(), "FriendListElementUI");
  EXPECT_EQ(friend_item->findChild<QLabel*>("share_friend_account")->text(), "b@y.org");

  // Searched from the item and not from the window, because the friend row has a button with this
  // name too.
  auto* remove = share->findChild<QPushButton*>("delete_share_btn");
  ASSERT_NE(remove, nullptr);
  EXPECT_NE(remove->parentWidget(), share);  // nested in the item's operations part
  EXPECT_EQ(FindOwningListElement(remove), share);
  EXPECT_EQ(FindOwningListElement(friend_item->findChild<QPushButton*>("delete_share_btn")),
            friend_item);
  // This button belongs to the window and sits in no row, so the search upwards ends without an
  // owner. A null control gives the same answer.
  EXPECT_EQ(FindOwningListElement(window_.FindControl(QStringLiteral("add_share_btn"))), nullptr);
  EXPECT_EQ(FindOwningListElement(nullptr), nullptr);

  // click() emits its signal synchronously and Notify appends to the vector directly, so no event
  // loop is needed before the comparison.
  remove->click();
  EXPECT_EQ(window_.clicks, std::vector<std::string>{"delete_share_btn"});
}

TEST_F(ShareControlsTest, TheOperationsShowOnlyWhileTheMouseIsOverTheItem) {
  ASSERT_TRUE(AddShareListItem("/data/a", window_, *list_, true));
  // isVisible() is false for any widget whose window is hidden, so without this the check after
  // the enter event could not succeed.
  window_.show();
  CListElementUI* item = list_->GetItemAt(0);
  QWidget* operate = item->findChild<QWidget*>("share_item_operate");
  ASSERT_NE(operate, nullptr);
  EXPECT_FALSE(operate->isVisible());

  // The event is sent straight to the item, so the result doesn't depend on where the real pointer
  // is.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(item, &enter);
  EXPECT_TRUE(operate->isVisible());
  EXPECT_TRUE(item->IsHot());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(item, &leave);
  EXPECT_FALSE(operate->isVisible());
  EXPECT_FALSE(item->IsHot());
}

// A name too long for its row ends before the buttons of the hovered item, with an ellipsis,
// in each language's skin; the label's text stays the whole name. Checked right after the
// mouse comes, as a picture taken then shows it.
TEST(ShareItemLayoutTest, ALongNameIsElidedBeforeTheButtonsOfAHoveredItem) {
  const QString folder = QStringLiteral("Holiday 2026 at the lake with the whole family and friends");
  const QString account = QStringLiteral("a.very.long.account.name.of.a.friend@a-long-domain.example.org");
  for (int language : {0, 1, 2}) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(LoadSkin(kProgramFolder, language));
    {
      // The inner block destroys this window before the LoadSkin call with -1 and before the next
      // language is loaded, so no window from one skin lives on into another.
      ItemWindow window;
      ASSERT_TRUE(window.Create());
      auto* list = window.FindControl<CShareListUI>(QStringLiteral("share_list"));
      ASSERT_TRUE(AddShareListItem("/home/me/" + folder, window, *list, true));
      ASSERT_TRUE(AddFriendListItem(window, *list, account));
      window.show();
      const struct {
        const char* label;
        QString text;
      } cases[] = {{"share_directory_name", folder}, {"share_friend_account", account}};
      for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].label);
        CListElementUI* item = list->GetItemAt(i);
        auto* label = item->findChild<QLabel*>(cases[i].label);
        auto* operate = item->findChild<QWidget*>("share_item_operate");
        ASSERT_NE(label, nullptr);
        ASSERT_NE(operate, nullptr);
        // The hovered state comes first so that the second pass also checks the way back: after
        // the leave event the operations are hidden and the name is still elided and complete in
        // text().
        for (bool hovered : {true, false}) {
          SCOPED_TRACE(hovered ? "hovered" : "not hovered");
          if (hovered) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QApplication::sendEvent(item, &enter);
            ASSERT_TRUE(operate->isVisible());
            // The label and the buttons have different parents, so both boxes are mapped to the
            // item's coordinates before they are compared.
            const QRect name_box(label->mapTo(item, QPoint(0, 0)), label->size());
            for (QPushButton* button : operate->findChildren<QPushButton*>()) {
              const QRect button_box(button->mapTo(item, QPoint(0, 0)), button->size());
              EXPECT_FALSE(name_box.intersects(button_box)) << button->objectName().toStdString();
              // A lack of overlap would also hold for a name placed to the right of the button, so
              // this line fixes the order. QRect::right() is the last column inside the box, left
              // plus width minus one.
              EXPECT_LE(name_box.right(), button_box.left());
            }
          } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(item, &leave);
            ASSERT_FALSE(operate->isVisible());
          }
          EXPECT_EQ(label->text(), cases[i].text);
          // The label publishes the string it paints in this property, since text() keeps
          // returning the full name.
          const QString shown = label->property("shownText").toString();
          EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
          // Chopping one character removes the ellipsis. What is left must be the beginning of the
          // full name, so text cut from the middle or the start would fail.
          EXPECT_TRUE(cases[i].text.startsWith(shown.chopped(1))) << shown.toStdString();
          EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
        }
      }
    }
    LoadSkin(kProgramFolder, -1);
  }
}

TEST_F(ShareControlsTest, RemovingKeepsTheOrderAndTheIndexes) {
  for (const char* path : {"/a", "/b", "/c"}) ASSERT_TRUE(AddShareListItem(path, window_, *list_, false));
  CListElementUI* middle = list_->GetItemAt(1);
  EXPECT_EQ(list_->GetItemIndex(middle), 1);
  EXPECT_TRUE(list_->Remove(middle));
  // The list no longer holds this item, so a second removal is refused and changes nothing.
  EXPECT_FALSE(list_->Remove(middle));
  ASSERT_EQ(list_->GetCount(), 2);
  // The rows behind the removed one move up: "/c" goes from index 2 to index 1.
  EXPECT_EQ(list_->GetItemAt(1)->UserData(), "/c");
  list_->RemoveAll();
  EXPECT_EQ(list_->GetCount(), 0);
}

// ---- the pop-up menu

class ShareMenuTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadSkin(kProgramFolder, 1));
    owner_.resize(300, 200);
    owner_.show();
    QApplication::setActiveWindow(&owner_);
    menu_ = new CMenuWnd(&owner_, QStringLiteral("shareMenu.xml"));
    // Queued delivery means that chosen_ is filled when the event loop next runs, not during the
    // click or key press. Tests that expect a choice wait for it, and those that expect none
    // process events first.
    QObject::connect(menu_, &CMenuWnd::menu_msg, &owner_,
                     [this](const QString& name) { chosen_.push_back(name.toStdString()); },
                     Qt::QueuedConnection);
    ASSERT_TRUE(menu_->Init(QPoint(20, 20)));
    ASSERT_TRUE(QTest::qWaitFor([this] { return menu_->isVisible(); }));
  }
  void TearDown() override {
    // A menu that closed has possibly deleted itself already. QPointer is then null and deleting
    // null does nothing, while a menu still open is destroyed here, before owner_.
    delete menu_.data();
    LoadSkin(kProgramFolder, -1);
  }
  // Accepts a hidden menu as well as a deleted one, since hiding and deletion need not come at the
  // same moment. The null test must come first, because the menu can vanish between two polls.
  bool Closed() {
    return QTest::qWaitFor([this] { return menu_.isNull() || !menu_->isVisible(); });
  }

  QWidget owner_;
  QPointer<CMenuWnd> menu_;
  std::vector<std::string> chosen_;
};

TEST_F(ShareMenuTest, AChoiceArrivesAsMenuMsgWithTheItemsNameAndClosesTheMenu) {
  auto* item = menu_->FindControl<CMenuElementUI>(QStringLiteral("item_public_share"));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->height(), CMenuElementUI::kHeight);
  QTest::mouseClick(item, Qt::LeftButton);
  EXPECT_TRUE(Closed());
  ASSERT_TRUE(QTest::qWaitFor([this] { return !chosen_.empty(); }));
  EXPECT_EQ(chosen_, std::vector<std::string>{"item_public_share"});
  EXPECT_TRUE(QTest::qWaitFor([this] { return menu_.isNull(); }));  // it deletes itself
}

// The key reaches the menu as the desktop sends it, through its window to the focused item.
TEST_F(ShareMenuTest, EnterChoosesTheFocusedItem) {
  for (const char* name : {"item_public_share", "item_private_share"}) {
    SCOPED_TRACE(name);
    // The first pass uses the menu from SetUp. Choosing an item destroys it, so the second pass
    // builds and connects a new one in the same way.
    if (menu_.isNull()) {
      menu_ = new CMenuWnd(&owner_, QStringLiteral("shareMenu.xml"));
      QObject::connect(menu_, &CMenuWnd::menu_msg, &owner_,
                       [this](const QString& item) { chosen_.push_back(item.toStdString()); },
                       Qt::QueuedConnection);
      ASSERT_TRUE(menu_->Init(QPoint(20, 20)));
      ASSERT_TRUE(QTest::qWaitFor([this] { return menu_->isVisible(); }));
    }
    chosen_.clear();
    menu_->FindControl<CMenuElementUI>(QString::fromLatin1(name))->setFocus();
    // Sent to the native window, so Qt routes the key to the focused widget. Sending it to the
    // item directly would bypass that routing.
    QTest::keyClick(menu_->windowHandle(), Qt::Key_Return);
    EXPECT_TRUE(Closed());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !chosen_.empty(); }));
    EXPECT_EQ(chosen_, std::vector<std::string>{name});
    // The next pass looks at menu_ to decide whether to build a menu, so this one must be gone
    // completely and not merely hidden.
    ASSERT_TRUE(QTest::qWaitFor([this] { return menu_.isNull(); }));
  }
}

// The keyboard's place shows: the focused item, and it alone, wears the selection colour, and
// Down, Up, Tab and Shift+Tab move it, as the desktop sends the keys to the menu's window.
TEST_F(ShareMenuTest, TheFocusedItemShowsAndMovesWithTheKeys) {
  auto* first = menu_->FindControl<CMenuElementUI>(QStringLiteral("item_private_share"));
  auto* second = menu_->FindControl<CMenuElementUI>(QStringLiteral("item_public_share"));
  ASSERT_TRUE(first != nullptr && second != nullptr);
  // The colour right of the text, where only the item's face paints, as the menu shows it.
  const auto lit = [this](CMenuElementUI* item) {
    const QImage image = menu_->grab().toImage();
    const QPoint beside = item->mapTo(menu_, QPoint(item->width() - 4, item->height() / 2));
    return image.pixel(beside);
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return first->hasFocus(); }));
  EXPECT_EQ(lit(first), CMenuElementUI::kSelectedColor);
  EXPECT_NE(lit(second), CMenuElementUI::kSelectedColor);
  // Each step starts where the previous one ended, so the order matters: second, first, second,
  // first. Shift+Tab reaches Qt as Key_Backtab with the Shift modifier, hence the last entry.
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    CMenuElementUI* to;
  } steps[] = {{Qt::Key_Down, Qt::NoModifier, second}, {Qt::Key_Up, Qt::NoModifier, first},
               {Qt::Key_Tab, Qt::NoModifier, second}, {Qt::Key_Backtab, Qt::ShiftModifier, first}};
  for (const auto& step : steps) {
    SCOPED_TRACE(QKeySequence(step.key).toString().toStdString());
    QTest::keyClick(menu_->windowHandle(), step.key, step.modifiers);
    EXPECT_TRUE(QTest::qWaitFor([&] { return step.to->hasFocus(); }));
    CMenuElementUI* other = step.to == first ? second : first;
    EXPECT_EQ(lit(step.to), CMenuElementUI::kSelectedColor);
    EXPECT_NE(lit(other), CMenuElementUI::kSelectedColor);
  }
  EXPECT_TRUE(menu_->isVisible()) << "moving chooses nothing";
  EXPECT_TRUE(chosen_.empty());
  // The skin's look reaches the items: the other item shows the menu's text column.
  const QImage menu = menu_->grab().toImage();
  // The steps end on the first item, so the second is unselected here and shows its ordinary
  // background.
  const QPoint beside = second->mapTo(menu_, QPoint(second->width() - 4, second->height() / 2));
  EXPECT_EQ(menu.pixel(beside), 0xFFFEFFFE);
}

TEST_F(ShareMenuTest, EscapeClosesWithoutAChoice) {
  QTest::keyClick(menu_, Qt::Key_Escape);
  EXPECT_TRUE(Closed());
  // Delivers any menu_msg still in the queue. Without it, an unwanted choice could go unnoticed
  // because its slot had not run yet.
  QApplication::processEvents();
  EXPECT_TRUE(chosen_.empty());
}

TEST_F(ShareMenuTest, FocusGoingElsewhereClosesWithoutAChoice) {
  QWidget elsewhere;
  elsewhere.show();
  // Activating another window takes the focus away from the menu, which is what makes it close
  // here without a key or click.
  QApplication::setActiveWindow(&elsewhere);
  EXPECT_TRUE(Closed());
  QApplication::processEvents();
  EXPECT_TRUE(chosen_.empty());
}
