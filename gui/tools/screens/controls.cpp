// The owner-drawn controls: drop-down list, link, page button, tray menu and the sync page's
// controls, each in its states.
#include <QAbstractItemView>
#include <QPainter>
#include <QTest>

#include "gui/app/languages.h"
#include "gui/tools/screens.h"
#include "gui/widgets/color_combobox.h"
#include "gui/widgets/diy_menu.h"
#include "gui/widgets/lang_font.h"
#include "gui/widgets/link_button.h"
#include "gui/widgets/setting_button.h"
#include "gui/widgets/z_controls.h"

namespace {

// A white page the controls sit on, as on the main window's pages.
class Page : public QWidget {
 public:
  explicit Page(QSize size) { resize(size); }
  // The painter is a temporary that ends with the statement, so painting is finished before the
  // event handler returns. The child controls paint themselves on top afterwards.
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::white); }
};

// Static initialisation stores the lambda and nothing more. Windows, fonts and texts are first
// touched when the scene is called, because widgets need a running application and the texts need
// a loaded context.
const ScreenRegistration kCombobox([](const ScreenContext& context, ScreenSink& sink) {
  ILanguages& texts = *context.languages;
  // The order follows ScreenContext::language (0 simplified Chinese, 1 English, 2 traditional
  // Chinese), so that number serves directly as the row to select below.
  const QString names[] = {texts.GetText("LANGUAGE", "LANGUAGE_CHINESESIMPLIFIED"),
                           texts.GetText("LANGUAGE", "LANGUAGE_ENGLISH"),
                           texts.GetText("LANGUAGE", "LANGUAGE_CHINESETRAD")};
  for (const bool selected : {false, true}) {
    Page page({160, 40});
    // Page and control are both stack objects, and the control must be declared after its parent:
    // it is then destroyed first and leaves the page's child list. In the other order the page
    // would delete an object that lives on the stack. The same holds for the controls in the
    // scenes below.
    CColorCombobox combo(&page);
    combo.SetFont(CreateLangFont("FONT_SETTING_BUTTON", false, &page, context.languages));
    for (const QString& name : names) combo.InsertItem(-1, name);
    // -1 means no current item. It is set once the list is filled, because an empty combo box
    // makes the first item inserted its current one.
    combo.setCurrentIndex(selected ? context.language : -1);
    combo.setGeometry(10, 10, 121, 19);
    page.show();
    sink.Save(selected ? "CColorCombobox-selected" : "CColorCombobox-empty", page);
  }
  Page page({160, 40});
  CColorCombobox combo(&page);
  combo.SetFont(CreateLangFont("FONT_SETTING_BUTTON", false, &page, context.languages));
  for (const QString& name : names) combo.InsertItem(-1, name);
  combo.setCurrentIndex(context.language);
  combo.setGeometry(10, 10, 121, 19);
  page.show();
  // The page has to be on the screen by now, since the list opens relative to the combo box.
  combo.showPopup();
  QWidget& list = *combo.view()->viewport();
  // An item view takes mouse events on its viewport, and visualRect() is in viewport coordinates,
  // so the centre needs no mapping. The pointer goes to row 1 in all languages: with language 0
  // the row under the pointer differs from the current one, with language 1 they are the same row.
  QTest::mouseMove(&list, combo.view()->visualRect(combo.model()->index(1, 0)).center());
  // The open list is a window of its own, so that window is saved instead of the page.
  sink.Save("CColorCombobox-open", *combo.view()->window());
  combo.hidePopup();
});

const ScreenRegistration kLink([](const ScreenContext& context, ScreenSink& sink) {
  ILanguages& texts = *context.languages;
  struct State {
    const char* name;
    bool fill;
    bool frame;
    bool tail;
  };
  const State states[] = {{"CLinkButtonCtrl-plain", false, false, false},
                          {"CLinkButtonCtrl-tail", false, false, true},
                          {"CLinkButtonCtrl-framed", true, true, true}};
  for (const State& state : states) {
    Page page({460, 40});
    CLinkButtonCtrl link(&page);
    link.SetFont(CreateLangFont("FONT_UPDATE_STATIC", false, &page, context.languages));
    link.SetTextColor(0xFF434343);
    // With a tail the text is the head of the update notice, whose second half follows through
    // SetTail(); without one it is a complete link text.
    link.setText(state.tail ? texts.GetText("UI", "UPDATE_STATIC_UPDATENOTICE_HEAD")
                            : texts.GetText("UI", "LOGIN_LINK_FORGETPW"));
    if (state.tail) link.SetTail(texts.GetText("UI", "UPDATE_STATIC_UPDATENOTICE_TAIL"));
    link.SetFill(state.fill);
    // Fill and frame colours are set in all states, so the two switches alone decide whether they
    // show.
    link.SetFillColor(0xFFF4F4F4);
    link.SetFrame(state.frame);
    link.SetFrameColor(0xFFD7D7D7);
    link.setGeometry(10, 10, 440, 24);
    page.show();
    sink.Save(state.name, page);
  }
});

const ScreenRegistration kSettingButton([](const ScreenContext& context, ScreenSink& sink) {
  struct State {
    const char* name;
    bool selected;
    int mouse_x;  // -1: mouse elsewhere
  };
  // The last two states differ in the pointer's x alone. On the 150 pixel wide button, 40 lies
  // over its left part and 140 lies 10 pixels from the right edge; y is 20, half its height.
  const State states[] = {{"CSettingButton-normal", false, -1},
                          {"CSettingButton-selected", true, -1},
                          {"CSettingButton-hover", true, 40},
                          {"CSettingButton-arrow", true, 140}};
  for (const State& state : states) {
    Page page({170, 50});
    CSettingButton button(&page);
    button.SetFont(CreateLangFont("FONT_UI_SETTING_BUTTON", false, &page, context.languages));
    button.SetText(context.languages->GetText("UI", "SETTING_BUTTON_SETTING"));
    button.SetIconImage(286);
    button.SetSelected(state.selected);
    button.SetArrows(true, false);
    button.setGeometry(5, 5, 150, 40);
    page.show();
    if (state.mouse_x >= 0) QTest::mouseMove(&button, {state.mouse_x, 20});
    sink.Save(state.name, page);
  }
});

const ScreenRegistration kMenu([](const ScreenContext& context, ScreenSink& sink) {
  ILanguages& texts = *context.languages;
  auto text = [&](const char* key) { return texts.GetText("UI", key); };
  for (const bool online : {false, true}) {
    CDiyMenu menu;
    menu.AddItem(32810, text("TRAYMENU_OPENFOLDER"));
    menu.AddItem(32788, text("TRAYMENU_CHANGACCOUNT"));
    menu.addSeparator();
    menu.AddItem(32853, text("TRAYMENU_SHARE"));
    // The entry reports the phone's state and is disabled, so it cannot be chosen.
    menu.AddItem(32816, text(online ? "TRAYMENU_MOBILE_ONLINE" : "TRAYMENU_MOBILE_OUTLINE"))
        ->setEnabled(false);
    menu.AddItem(32817, text("TRAYMENU_DOWNLOAD"));
    menu.addSeparator();
    menu.AddItem(32784, text("TRAYMENU_SHAREMANAGE"));
    QMenu* help = menu.AddPopup(1, text("TRAYMENU_HELP"));
    menu.addSeparator();
    QAction* exit = menu.AddItem(32787, text("TRAYMENU_EXIT"));
    // All four pairs deduce to the same type, unsigned and const char*, which a braced list in a
    // range-for requires.
    for (const auto& [id, key] : {std::pair{32786u, "TRAYMENU_UPDATE"},
                                  std::pair{32848u, "TRAYMENU_HELPCENTER"},
                                  std::pair{32822u, "TRAYMENU_FEEFBACK"},
                                  std::pair{32806u, "TRAYMENU_ABOUT"}}) {
      // The command id is stored as the action's data before ModifyItem() is called with that same
      // id on the top menu.
      help->addAction(text(key))->setData(id);
      menu.ModifyItem(id, MF_OWNERDRAW, id, text(key));
    }
    menu.SetMobileOnline(online);
    // popup() returns at once, where exec() would block until the menu closes, so the scene can go
    // on to highlight an entry and save.
    menu.popup({0, 0});
    menu.setActiveAction(online ? exit : menu.actions()[0]);
    sink.Save(online ? "CDiyMenu-online" : "CDiyMenu-offline", menu);
    menu.hide();
    // The help entries are the same in both passes, so one picture is enough. The main menu is
    // hidden first and the submenu opened as a popup by itself.
    if (online) {
      help->popup({0, 0});
      help->setActiveAction(help->actions()[1]);
      sink.Save("CDiyMenu-popup", *help);
      help->hide();
    }
  }
});

const ScreenRegistration kZ([](const ScreenContext& context, ScreenSink& sink) {
  ILanguages& texts = *context.languages;
  const QFont font = CreateLangFont("FONT_SETTING_SYNC_STATIC", false, nullptr, context.languages);
  struct ButtonState {
    const char* name;
    bool enabled;
    bool hover;
    bool pressed;
  };
  // The pressed state also hovers, so the pointer is on the button before the press, as with a
  // real click.
  const ButtonState buttons[] = {{"CZButton-normal", true, false, false},
                                 {"CZButton-pressed", true, true, true},
                                 {"CZButton-disabled", false, false, false}};
  for (const ButtonState& state : buttons) {
    Page page({93, 45});
    z::CZButton button(&page);
    button.SetImages(398, 397, 398, 398);
    button.SetFont(font);
    button.setText(texts.GetText("UI", "SETTING_BUTTON_SYNC_OUTPUT"));
    button.setGeometry(10, 10, 73, 25);
    button.setEnabled(state.enabled);
    page.show();
    if (state.hover) QTest::mouseMove(&button, {30, 12});
    // No release follows: the picture is to show the button held down.
    if (state.pressed) QTest::mousePress(&button, Qt::LeftButton, {}, {30, 12});
    sink.Save(state.name, page);
  }
  for (const bool checked : {false, true}) {
    Page page({220, 40});
    z::CZRadioButton primary(&page);
    z::CZRadioButton secondary(&page);
    z::CZRadioButton* radios[] = {&primary, &secondary};
    const char* keys[] = {"SETTING_SYNC_RADIO_PRIMARY", "SETTING_SYNC_RADIO_SECONDARY"};
    for (int i = 0; i < 2; ++i) {
      radios[i]->SetImages(395, 396);
      radios[i]->SetFont(font);
      radios[i]->SetTextColor(0xFF434343);
      radios[i]->setText(texts.GetText("UI", keys[i]));
      radios[i]->setGeometry(10 + 100 * i, 10, 95, 18);
    }
    // The two get opposite values, so one of them is on in each picture: false switches on the
    // secondary and gives "CZRadioButton-second".
    primary.setChecked(checked);
    secondary.setChecked(!checked);
    page.show();
    sink.Save(checked ? "CZRadioButton-first" : "CZRadioButton-second", page);
  }
  // One flag drives both the toggle and the status text, so the two agree in each picture. The
  // toggle ends at x = 46 and the text starts at 54, leaving 8 pixels between them.
  for (const bool on : {false, true}) {
    Page page({220, 40});
    z::CZToggleButton toggle(&page);
    toggle.SetImages(394, 393);
    toggle.setChecked(on);
    toggle.setGeometry(10, 10, 36, 18);
    z::CZStatic status(&page);
    status.SetFont(font);
    status.SetTextColor(0xFF434343);
    status.SetText(texts.GetText("UI", on ? "SETTING_STATIC_SYNC_BUTTON_STATUS_BUSY"
                                          : "SETTING_STATIC_SYNC_BUTTON_STATUS_IDLE"));
    status.setGeometry(54, 10, 160, 18);
    page.show();
    sink.Save(on ? "CZToggleButton-on" : "CZToggleButton-off", page);
  }
  Page page({540, 40});
  z::CZStatic note(&page);
  note.SetFont(font);
  note.SetTextColor(0xFF0093F0);
  note.SetText(texts.GetText("UI", "SETTING_STATIC_SYNC_NOTE"));
  note.setGeometry(10, 10, 520, 20);
  page.show();
  sink.Save("CZStatic", page);
});

}  // namespace
