/*
 * Checks how CTrayIcon turns icon, tip and balloon requests into add, modify and delete calls on a
 * tray shell, and how tray activity comes back as its TrayIconNotify signal. The first group of
 * tests uses FakeTrayShell, which records calls, keeps the entries that exist and can be told to
 * fail. The second group drives QtTrayShell, where an entry is a real QSystemTrayIcon and a lambda
 * decides whether a tray is present. The tray calls its shell from its destructor, so the shell is
 * declared first and outlives it.
 */
#include "gui/widgets/tray_icon.h"

#include <QSignalSpy>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <memory>

#include "gui/app/vd_log.h"
#include "gui/widgets/window_messages.h"
#include "tests/support/gui/fake_tray_shell.h"
#include "tests/support/temp_dir.h"

namespace {

// A solid 16x16 icon, so that it is not null: SetIcon takes a null icon as a request to remove the
// entry. QPixmap needs a running QGuiApplication.
QIcon Icon(QRgb colour) {
  QPixmap pixmap(16, 16);
  pixmap.fill(QColor::fromRgba(colour));
  return QIcon(pixmap);
}

// The steps share one tray, so each row depends on the state left by the rows before it.
TEST(TrayIconTest, AddModifyDeleteAndTheirFields) {
  const QString long_tip(200, u'x');
  struct Step {
    bool icon;
    // No value keeps the earlier tip, while an empty string clears it: after the "" step NIF_TIP
    // is no longer sent, and the last add has no tip to send either.
    std::optional<QString> tip;
    int calls;  // the shell calls this step makes
    TrayOperation operation;
    std::uint32_t flags;
    QString tip_sent;
  };
  const std::uint32_t icon_tip = NIF_ICON | NIF_TIP | NIF_MESSAGE;
  const Step steps[] = {
      {true, QString("Vardel"), 1, TrayOperation::kAdd, icon_tip, "Vardel"},
      // The kept tip goes along with a changed icon.
      {true, std::nullopt, 1, TrayOperation::kModify, icon_tip, "Vardel"},
      {true, long_tip, 1, TrayOperation::kModify, icon_tip, long_tip.left(127)},
      {true, QString(""), 1, TrayOperation::kModify, NIF_ICON | NIF_MESSAGE, ""},
      {false, std::nullopt, 1, TrayOperation::kDelete, NIF_MESSAGE, ""},
      {false, std::nullopt, 0, {}, 0, {}},  // nothing shown: nothing to remove
      {true, std::nullopt, 1, TrayOperation::kAdd, NIF_ICON | NIF_MESSAGE, ""},
  };
  FakeTrayShell shell;
  QObject window;
  auto tray = std::make_unique<CTrayIcon>(&shell);
  // Set before the first SetIcon, so NIF_MESSAGE is expected in the flags of each call, deletes
  // included.
  tray->SetNotifyWindow(&window, WM_TRAYICON_NOTIFY);
  size_t seen = 0;
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(n++);
    EXPECT_TRUE(tray->SetIcon(step.icon ? Icon(0xFF21B4E5) : QIcon(), step.tip));
    ASSERT_EQ(shell.calls.size(), seen + step.calls);
    // Without a call, calls.back() would still be the previous step's delete, so there is nothing
    // new to compare, and seen stays right as it is.
    if (step.calls == 0) continue;
    const FakeTrayShell::Call& call = shell.calls.back();
    seen = shell.calls.size();
    EXPECT_EQ(call.operation, step.operation);
    EXPECT_EQ(call.data.flags, step.flags);
    EXPECT_EQ(call.data.id, 0xF453u);
    // The tip counts only when its flag is set. The 200-character tip arrives cut to 127.
    if (step.flags & NIF_TIP) {
      EXPECT_EQ(call.data.tip, step.tip_sent);
    }
    EXPECT_EQ(call.data.icon.isNull(), !step.icon);
    EXPECT_EQ(shell.entries.size(), step.icon ? 1u : 0u);
  }
  // Going away removes the icon.
  tray.reset();
  // The last step left an icon shown, so destruction makes exactly one further call.
  ASSERT_EQ(shell.calls.size(), seen + 1);
  EXPECT_EQ(shell.calls.back().operation, TrayOperation::kDelete);
  EXPECT_EQ(shell.calls.back().data.flags, NIF_MESSAGE);
  EXPECT_TRUE(shell.entries.empty());
}

TEST(TrayIconTest, MouseEventsOnlyWithAWindowAndMessage) {
  FakeTrayShell shell;
  CTrayIcon tray(&shell);
  QSignalSpy spy(&tray, &CTrayIcon::TrayIconNotify);
  tray.SetIcon(Icon(0xFF21B4E5), QString("Vardel"));
  EXPECT_EQ(shell.calls.back().data.flags & NIF_MESSAGE, 0u);
  shell.Click(WM_LBUTTONDBLCLK);
  EXPECT_EQ(spy.count(), 0);

  auto window = std::make_unique<QObject>();
  tray.SetNotifyWindow(window.get(), WM_TRAYICON_NOTIFY);
  // The icon is set again after the window, and it is this call that carries NIF_MESSAGE to the
  // shell.
  tray.SetIcon(Icon(0xFF0F92E5));
  EXPECT_NE(shell.calls.back().data.flags & NIF_MESSAGE, 0u);
  shell.Click(WM_LBUTTONDBLCLK);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy[0][0].toUInt(), WM_TRAYICON_NOTIFY);
  EXPECT_EQ(spy[0][1].toUInt(), WM_LBUTTONDBLCLK);

  // A window that is gone no longer counts as set.
  window.reset();
  // The last call still had NIF_MESSAGE, so the entry was set up to report clicks. No signal comes
  // because the window is looked at when the click arrives, not only when the icon is set.
  shell.Click(WM_RBUTTONUP);
  EXPECT_EQ(spy.count(), 1);
  tray.SetIcon(Icon(0xFF21B4E5));
  EXPECT_EQ(shell.calls.back().data.flags & NIF_MESSAGE, 0u);
}

TEST(TrayIconTest, FailedCallIsRetriedAsModifyAndASecondFailureForgetsTheIcon) {
  struct Case {
    // One value for each coming shell call, in order; true makes that call fail. A false does not
    // force success: in {true, false} the modify still fails because the failed add left no entry.
    // Once the values run out, only the entries decide.
    std::deque<bool> failures;
    bool result;
    bool shown;
  } cases[] = {
      {{true, false}, false, false},  // add fails, the change fails too: no entry to change
      {{true, true}, false, false},
      {{false}, true, true},
  };
  for (const Case& c : cases) {
    FakeTrayShell shell;
    CTrayIcon tray(&shell);
    shell.failures = c.failures;
    EXPECT_EQ(tray.SetIcon(Icon(0xFF21B4E5), QString("Vardel")), c.result);
    EXPECT_EQ(tray.IconShown(), c.shown);
    if (!c.result) {
      ASSERT_EQ(shell.calls.size(), 2u);
      EXPECT_EQ(shell.calls[0].operation, TrayOperation::kAdd);
      EXPECT_EQ(shell.calls[1].operation, TrayOperation::kModify);
      // Forgotten: the next call adds again.
      EXPECT_TRUE(tray.SetIcon(Icon(0xFF21B4E5)));
      EXPECT_EQ(shell.calls.back().operation, TrayOperation::kAdd);
    }
  }
}

// The shell refuses an add for an entry that exists. SetIcon does not know of the balloon's entry,
// so it tries the add first and relies on the modify that follows a failed add.
TEST(TrayIconTest, AddOverAnEntryLeftByABalloonSucceedsAsModify) {
  FakeTrayShell shell;
  CTrayIcon tray(&shell);
  tray.ShowBalloon("text", "title");  // adds an entry while no icon is kept
  ASSERT_FALSE(tray.IconShown());
  shell.calls.clear();
  EXPECT_TRUE(tray.SetIcon(Icon(0xFF21B4E5), QString("Vardel")));
  ASSERT_EQ(shell.calls.size(), 2u);
  EXPECT_EQ(shell.calls[0].operation, TrayOperation::kAdd);
  EXPECT_EQ(shell.calls[1].operation, TrayOperation::kModify);
  EXPECT_TRUE(tray.IconShown());
}

TEST(TrayIconTest, BalloonFieldsLineBreaksAndCuts) {
  struct Case {
    // The break is written as two characters, a backslash and an n. A doubled backslash is no
    // escape: backslash, backslash, n keeps the first backslash and turns the remaining pair into
    // a break.
    QString text;
    QString title;
    // At most 255 characters, and 63 for the title. In the last case 254 letters, the pair and z
    // make 257 characters, 256 once the break is made, and the cut drops only the z. Cutting first
    // would leave a stray backslash at the end.
    QString info;
    QString info_title;
  } cases[] = {
      {"first line\\nsecond line", "Vardel", "first line\nsecond line", "Vardel"},
      {"a\\\\n", "t", "a\\\n", "t"},
      {QString(300, u'a'), QString(100, u'b'), QString(255, u'a'), QString(63, u'b')},
      // The cut comes after the line breaks are made.
      {QString(254, u'a') + "\\nz", "", QString(254, u'a') + "\n", ""},
  };
  for (const Case& c : cases) {
    FakeTrayShell shell;
    CTrayIcon tray(&shell);
    tray.SetIcon(Icon(0xFF21B4E5), QString("Vardel"));
    shell.calls.clear();
    EXPECT_TRUE(tray.ShowBalloon(c.text, c.title));
    ASSERT_EQ(shell.calls.size(), 2u);
    // ShowBalloon tries an add even though the icon is already shown. The shell refuses it, and
    // the modify then carries the balloon.
    EXPECT_EQ(shell.calls[0].operation, TrayOperation::kAdd);
    const FakeTrayShell::Call& call = shell.calls[1];
    EXPECT_EQ(call.operation, TrayOperation::kModify);
    EXPECT_EQ(call.data.flags, 19u);
    EXPECT_EQ(call.data.timeout, 5u);
    EXPECT_EQ(call.data.info_flags, NIIF_INFO);
    EXPECT_EQ(call.data.info, c.info);
    EXPECT_EQ(call.data.info_title, c.info_title);
    EXPECT_FALSE(call.data.icon.isNull()) << "the balloon keeps the icon";
  }
  // The result is that of the change.
  FakeTrayShell shell;
  CTrayIcon tray(&shell);
  EXPECT_TRUE(tray.ShowBalloon("x", "y"));
  // The add is let through to the entry check and the modify is forced to fail, so false can only
  // come from the modify.
  shell.failures = {false, true};
  EXPECT_FALSE(tray.ShowBalloon("x", "y"));
}

TEST(TrayIconTest, DestructorFallsBackToModifyAndLeavesAnUnshownIconAlone) {
  FakeTrayShell shell;
  { CTrayIcon tray(&shell); }
  EXPECT_TRUE(shell.calls.empty());
  {
    CTrayIcon tray(&shell);
    tray.SetIcon(Icon(0xFF21B4E5));
    shell.calls.clear();
    // Only the delete is made to fail, which is what sends the destructor on to a modify.
    shell.failures = {true};
  }
  ASSERT_EQ(shell.calls.size(), 2u);
  EXPECT_EQ(shell.calls[0].operation, TrayOperation::kDelete);
  EXPECT_EQ(shell.calls[1].operation, TrayOperation::kModify);
}

// A tray that appears after the GUI started still gets the icon: the entry is kept.
TEST(QtTrayShellTest, WithoutATrayTheIconIsKeptForALaterTrayAndTheLogSaysSoOnce) {
  TempDir dir;
  CVDLog* log = CVDLog::GetInstance();
  log->SetFileName((dir / "vd_log.log").c_str());
  ASSERT_EQ(log->Init(), 1);
  {
    // The answer is fixed, so the result does not depend on the desktop the test runs on. The
    // inner scope ends the tray and shell before the log is released.
    QtTrayShell shell([] { return false; });
    CTrayIcon tray(&shell);
    EXPECT_TRUE(tray.SetIcon(LoadIconResource(174), QString("Vardel")));
    EXPECT_TRUE(tray.SetIcon(LoadIconResource(174), QString("Vardel 2")));
    EXPECT_TRUE(tray.ShowBalloon("a", "b"));
    auto* icon = shell.findChild<QSystemTrayIcon*>();
    ASSERT_NE(icon, nullptr);
    // The second tip shows that a later SetIcon updates the kept entry even while no tray is
    // there.
    EXPECT_EQ(icon->toolTip(), "Vardel 2");
  }
  CVDLog::Release();
  const std::string text = ReadFile(dir / "vd_log.log");
  const std::string line = "no system tray on this desktop";
  const size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  // Searching again from one past the first match proves a single line for all three calls above.
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
}

TEST(QtTrayShellTest, EntriesFollowTheOperationsAndActivationsBecomeMouseEvents) {
  QtTrayShell shell([] { return true; });
  TrayIconData data;
  data.flags = NIF_ICON | NIF_TIP;
  data.icon = LoadIconResource(174);
  data.tip = "Vardel";
  // Modify and delete need an existing entry, and add needs there to be none; each returns false
  // otherwise.
  EXPECT_FALSE(shell.Notify(TrayOperation::kModify, data));
  EXPECT_FALSE(shell.Notify(TrayOperation::kDelete, data));
  ASSERT_TRUE(shell.Notify(TrayOperation::kAdd, data));
  EXPECT_FALSE(shell.Notify(TrayOperation::kAdd, data));
  auto* icon = shell.findChild<QSystemTrayIcon*>();
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->toolTip(), "Vardel");
  EXPECT_FALSE(icon->icon().isNull());

  std::vector<std::uint32_t> events;
  // NIF_ICON is left out, so this modify is about the tip and the callback only.
  data.flags = NIF_TIP | NIF_MESSAGE;
  data.tip = "other";
  data.callback = [&](std::uint32_t mouse) { events.push_back(mouse); };
  ASSERT_TRUE(shell.Notify(TrayOperation::kModify, data));
  // The old pointer shows the new tip, so modify changes the same QSystemTrayIcon instead of
  // making another.
  EXPECT_EQ(icon->toolTip(), "other");
  const struct {
    QSystemTrayIcon::ActivationReason reason;
    std::uint32_t mouse;
  } activations[] = {{QSystemTrayIcon::Trigger, WM_LBUTTONUP},
                     {QSystemTrayIcon::DoubleClick, WM_LBUTTONDBLCLK},
                     {QSystemTrayIcon::Context, WM_RBUTTONUP},
                     {QSystemTrayIcon::MiddleClick, WM_MBUTTONUP}};
  // Emitting Qt's own signal stands in for a user's click, so no visible tray is needed.
  for (const auto& a : activations) emit icon->activated(a.reason);
  ASSERT_EQ(events.size(), std::size(activations));
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i], activations[i].mouse);

  EXPECT_TRUE(shell.Notify(TrayOperation::kDelete, data));
  // The object is gone as soon as the delete returns, without a turn of the event loop, so icon
  // must not be used from here on.
  EXPECT_EQ(shell.findChild<QSystemTrayIcon*>(), nullptr);
  EXPECT_FALSE(shell.Notify(TrayOperation::kModify, data));
}

// A click on a balloon reaches the owner window as the balloon's own event, like a mouse event.
TEST(QtTrayShellTest, ABalloonClickReachesTheWindow) {
  QtTrayShell shell([] { return true; });
  CTrayIcon tray(&shell);
  QObject window;
  tray.SetNotifyWindow(&window, WM_TRAYICON_NOTIFY);
  QSignalSpy spy(&tray, &CTrayIcon::TrayIconNotify);
  ASSERT_TRUE(tray.SetIcon(LoadIconResource(174), QString("Vardel")));
  ASSERT_TRUE(tray.ShowBalloon("installed", "Vardel"));
  auto* icon = shell.findChild<QSystemTrayIcon*>();
  ASSERT_NE(icon, nullptr);
  // The click takes the same way back as a mouse event: the signal carries the window's message
  // first and the event second.
  emit icon->messageClicked();
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy[0][0].toUInt(), WM_TRAYICON_NOTIFY);
  EXPECT_EQ(spy[0][1].toUInt(), NIN_BALLOONUSERCLICK);
}

}  // namespace
