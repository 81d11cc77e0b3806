#include "gui/windows/connect_dlg.h"

#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "gui/widgets/color_button.h"
#include "gui/widgets/diy_static.h"
#include "gui/widgets/png_resources.h"
#include "gui/widgets/window_messages.h"
#include "tests/support/child_process.h"
#include "tests/support/gui/fake_languages.h"
#include "tests/support/gui/while_modal.h"
#include "tests/support/temp_dir.h"

namespace {

struct LanguageTexts {
  int language;
  QString title, sender, net, other, ok, cancel;
};
const LanguageTexts kEnglish{
    1, "Connection request", "Device: ", "Network: ", "Allow it?", "Allow", "Refuse"};
const LanguageTexts kChinese{0, "连接请求", "设备：", "网络：", "是否允许？", "允许", "拒绝"};

void Fill(FakeLanguages& languages, const LanguageTexts& texts) {
  languages.Set("UI", "CONNECT_STATIC_TITLE", texts.title);
  languages.Set("UI", "CONNECT_STATIC_SENDER", texts.sender);
  languages.Set("UI", "CONNECT_STATIC_NET", texts.net);
  languages.Set("UI", "CONNECT_STATIC_OTHER", texts.other);
  languages.Set("UI", "CONNECT_BUTTON_OK", texts.ok);
  languages.Set("UI", "CONNECT_BUTTON_CANCEL", texts.cancel);
}

FakeLanguages& English() {
  static FakeLanguages languages = [] {
    FakeLanguages made(kEnglish.language);
    Fill(made, kEnglish);
    return made;
  }();
  return languages;
}

ConnectRequest Question(uint32_t id = 0x0A0B0C0D) {
  ConnectRequest request;
  request.device_name = "Pixel";
  request.second_text = "android";
  request.request_id = id;
  return request;
}

// Records every answer, and whether the dialog was still open when it came.
class RecordingCallBack : public IConnectDlgCallBack {
 public:
  struct Call {
    uint32_t request_id;
    bool accepted;
    bool dialog_open;
  };
  void OnConnectAnswer(const ConnectAnswer& answer) override {
    calls.push_back({answer.request_id, answer.accepted, dialog != nullptr && dialog->isVisible()});
  }
  const QWidget* dialog = nullptr;
  std::vector<Call> calls;
};

CDiyStatic* Text(const CConnectDlg& dialog, int id) {
  return dialog.findChild<CDiyStatic*>(QString::number(id));
}
CColorButton* Button(const CConnectDlg& dialog, int id) {
  return dialog.findChild<CColorButton*>(QString::number(id));
}

// Sets an environment variable for the test's time, and puts the old value back.
class EnvSetting {
 public:
  EnvSetting(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvSetting() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

enum class Press { kAllow, kRefuse, kCloseButton, kEscape };

void Do(CConnectDlg& dialog, Press press) {
  switch (press) {
    case Press::kAllow: QTest::mouseClick(Button(dialog, IDOK), Qt::LeftButton); return;
    case Press::kRefuse: QTest::mouseClick(Button(dialog, IDCANCEL), Qt::LeftButton); return;
    case Press::kCloseButton: QTest::mouseClick(dialog.CloseButton(), Qt::LeftButton); return;
    case Press::kEscape: QTest::keyClick(&dialog, Qt::Key_Escape); return;
  }
}

// Every way to end the dialog gives one answer for the question's id while the dialog is still
// open, and the matching result; without a call-back the dialog only ends.
TEST(ConnectDlgTest, AnswersAndResults) {
  const struct {
    Press press;
    bool accepted;
    int result;
  } cases[] = {
      {Press::kAllow, true, IDOK},
      {Press::kRefuse, false, IDCANCEL},
      {Press::kCloseButton, false, IDCANCEL},
      {Press::kEscape, false, IDCANCEL},
  };
  for (const auto& c : cases) {
    for (const bool with_callback : {true, false}) {
      SCOPED_TRACE(testing::Message() << "press " << int(c.press) << " call-back "
                                      << with_callback);
      RecordingCallBack callback;
      CConnectDlg dialog(&English());
      callback.dialog = &dialog;
      dialog.SetCallBack(with_callback ? &callback : nullptr);
      dialog.SetRequest(Question());
      const auto run = WhileModal<CConnectDlg>([&] { return dialog.DoModal(); },
                                               [&](CConnectDlg& shown) { Do(shown, c.press); });
      ASSERT_TRUE(run.acted);
      EXPECT_EQ(run.result, c.result);
      EXPECT_FALSE(dialog.isVisible());
      if (!with_callback) {
        EXPECT_TRUE(callback.calls.empty());
        continue;
      }
      ASSERT_EQ(callback.calls.size(), 1u);
      EXPECT_EQ(callback.calls[0].request_id, 0x0A0B0C0Du);
      EXPECT_EQ(callback.calls[0].accepted, c.accepted);
      EXPECT_TRUE(callback.calls[0].dialog_open);
    }
  }
}

// The request's texts are in the local code set: in a Chinese code set the device's bytes are
// decoded from it, in UTF-8 they stand as they are; either way the characters follow the sender
// text unchanged. The Chinese locale is built for the test (localedef into LOCPATH).
TEST(ConnectDlgTest, ChineseDeviceNameInTheLocalCodeSet) {
  TempDir locales;
  const struct {
    const char* locale;
    const char* source;  // built from source and charmap when given
    const char* charmap;
    std::string device_name;  // "小米手机" in that code set
    std::string second_text;  // "网络" in that code set
  } cases[] = {
      {"C.UTF-8", nullptr, nullptr, "\xE5\xB0\x8F\xE7\xB1\xB3\xE6\x89\x8B\xE6\x9C\xBA",
       "\xE7\xBD\x91\xE7\xBB\x9C"},
      {"zh_CN.GB2312", "zh_CN", "GB2312", "\xD0\xA1\xC3\xD7\xCA\xD6\xBB\xFA", "\xCD\xF8\xC2\xE7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    if (c.source != nullptr &&
        RunProgram({"/usr/bin/localedef", "-i", c.source, "-f", c.charmap, locales / c.locale},
                   {}) != 0)
      GTEST_SKIP() << "localedef cannot build " << c.locale;
    EnvSetting locpath("LOCPATH", locales.Path());
    EnvSetting locale("LC_ALL", c.locale);
    CConnectDlg dialog(&English());
    ConnectRequest request = Question();
    request.device_name = c.device_name;
    request.second_text = c.second_text;
    dialog.SetRequest(request);
    dialog.show();
    dialog.grab();
    EXPECT_EQ(Text(dialog, 1104)->Text(), QStringLiteral("Device: 小米手机"));
    EXPECT_EQ(Text(dialog, 1105)->Text(), QStringLiteral("Network: 网络"));
  }
}

// Empty request texts leave the bare language texts; the texts of the current language are
// loaded by the first paint and loaded again after the language changes, which redraws them.
TEST(ConnectDlgTest, TextsPerLanguage) {
  FakeLanguages languages(kEnglish.language);
  Fill(languages, kEnglish);
  CConnectDlg dialog(&languages);
  dialog.SetRequest(ConnectRequest{});
  dialog.show();

  struct Shown {
    int id;
    QString LanguageTexts::*text;
  };
  const Shown shown[] = {{1103, &LanguageTexts::title},
                         {1104, &LanguageTexts::sender},
                         {1105, &LanguageTexts::net},
                         {1106, &LanguageTexts::other}};
  std::vector<QImage> english_pictures;
  const QImage english = dialog.grab().toImage();
  for (const Shown& s : shown) {
    EXPECT_EQ(Text(dialog, s.id)->Text(), kEnglish.*s.text) << s.id;
    english_pictures.push_back(english.copy(Text(dialog, s.id)->geometry()));
  }
  EXPECT_EQ(Button(dialog, IDOK)->GetText(), kEnglish.ok);
  EXPECT_EQ(Button(dialog, IDCANCEL)->GetText(), kEnglish.cancel);

  Fill(languages, kChinese);
  languages.SetLanguage(kChinese.language);
  const QImage chinese = dialog.grab().toImage();
  for (size_t i = 0; i < std::size(shown); ++i) {
    const CDiyStatic* text = Text(dialog, shown[i].id);
    EXPECT_EQ(text->Text(), kChinese.*shown[i].text) << shown[i].id;
    EXPECT_NE(chinese.copy(text->geometry()), english_pictures[i]) << shown[i].id;
  }
  EXPECT_EQ(Button(dialog, IDOK)->GetText(), kChinese.ok);
  EXPECT_EQ(Button(dialog, IDCANCEL)->GetText(), kChinese.cancel);
  const QRect ok = Button(dialog, IDOK)->geometry();
  EXPECT_NE(chinese.copy(ok), english.copy(ok));
}

// Size, places, colours and formats of the controls; the picture around them is the
// background with the language's logo, and the buttons wear their own pictures.
TEST(ConnectDlgTest, Layout) {
  CConnectDlg dialog(&English());
  dialog.SetRequest(Question());
  dialog.show();
  EXPECT_EQ(dialog.size(), QSize(353, 251));
  EXPECT_FALSE(dialog.MinimizeButton()->isVisible());
  EXPECT_TRUE(dialog.CloseButton()->isVisible());
  EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);

  const struct {
    int id;
    QRect at;
    QRgb color;
    int format;
  } texts[] = {
      {1103, {65, 49, 227, 26}, 0xFF0F92E5, Qt::AlignCenter},
      {1104, {62, 86, 263, 24}, 0xFF0F92E5, Qt::AlignLeft | Qt::AlignTop},
      {1105, {62, 116, 269, 24}, 0xFF0F92E5, Qt::AlignLeft | Qt::AlignTop},
      {1106, {23, 148, 311, 29}, 0xFF555555, Qt::AlignCenter},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.id);
    const CDiyStatic* text = Text(dialog, t.id);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->geometry(), t.at);
    EXPECT_EQ(text->TextColor(), t.color);
    EXPECT_EQ(text->StringFormat(), t.format);
  }
  // Allowing is the main action, in the accent; refusing is plain.
  const struct {
    int id;
    QRect at;
    int picture;
    QRgb text;
  } buttons[] = {{IDOK, {50, 196, 92, 28}, 905, 0xFF323232},
                 {IDCANCEL, {213, 196, 92, 28}, 384, 0xFF434343}};
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.id);
    const CColorButton* button = Button(dialog, b.id);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->geometry(), b.at);
    EXPECT_EQ(button->Kind(), CColorButton::kImageButton);
    EXPECT_EQ(button->TextColor(), b.text);
    EXPECT_EQ(button->ImageIdShown(), b.picture);
    EXPECT_EQ(LoadPngResource(b.picture).size(), b.at.size());
  }

  QImage expected = LoadPngResource(253);
  ASSERT_EQ(expected.size(), QSize(353, 251));
  QPainter(&expected).drawImage(QPoint(8, 8), LoadPngResource(376));
  expected = expected.convertToFormat(QImage::Format_ARGB32);
  const QImage picture = dialog.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  QRegion children;
  for (const QWidget* child : dialog.findChildren<QWidget*>()) children += child->geometry();
  // The rounded corners are cut by the window's mask.
  const QRegion inside = QRegion(2, 2, 349, 247) - children;
  int differing = 0;
  for (const QRect& rect : inside)
    for (int y = rect.top(); y <= rect.bottom(); ++y)
      for (int x = rect.left(); x <= rect.right(); ++x)
        if (picture.pixel(x, y) != expected.pixel(x, y)) ++differing;
  EXPECT_EQ(differing, 0);

  // The button's picture shows where its text leaves it alone.
  const QImage button_picture = LoadPngResource(905).convertToFormat(QImage::Format_ARGB32);
  const QRect ok = Button(dialog, IDOK)->geometry();
  for (const QPoint corner : {QPoint(45, 0), QPoint(4, 4), QPoint(87, 23), QPoint(45, 27)})
    EXPECT_EQ(picture.pixel(ok.topLeft() + corner), button_picture.pixel(corner)) << corner.x();
}

}  // namespace
