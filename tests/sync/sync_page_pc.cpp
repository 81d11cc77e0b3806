// One PC of the sync trial as its user drives it: the real sync page (offscreen) over the real
// CSyncLogic and the programs of the installation ROOT, run inside that PC's network namespace.
//   sync_page_pc ROOT primary|secondary DATA_FOLDER SYNC_FOLDER ACCOUNT
// The account's password hash comes in VARDEL_TRIAL_HASH (the request object's stand-in answers
// with it); the root helper runs through the pkexec stand-in named by VARDEL_PKEXEC, its tree
// under VARDEL_SYNC_HELPER_TEST_DIR. The page is set up with its radio button and Select; then
// SIGUSR1 clicks the switch and SIGTERM ends the program (the page goes, and with it the
// synchronisation). Standard output gets one line per step: "ready", "box KEY",
// "switched on|off", "ended".
#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "gui/app/gui_platform.h"
#include "gui/app/vd_config.h"
#include "gui/app/vd_util.h"
#include "gui/link/null_ui_data.h"
#include "gui/sync/sync_dlg.h"
#include "gui/sync/sync_logic.h"
#include "gui/widgets/window_messages.h"
#include "gui/widgets/z_controls.h"

namespace {

int signal_pipe[2] = {-1, -1};

void OnSignal(int number) {
  const char byte = static_cast<char>(number);
  [[maybe_unused]] ssize_t n = write(signal_pipe[1], &byte, 1);
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The service's answers the page asks for: who is signed in and the data folder.
class TrialUIData final : public NullUIData {
 public:
  TrialUIData(std::string account, std::string hash, QString data_folder)
      : account_(std::move(account)), hash_(std::move(hash)), data_(std::move(data_folder)) {}
  int GetLogOnInfo(LoginRecord& record) override {
    record.account = account_;
    record.password = hash_;
    record.password_is_hash = true;
    return 0;
  }
  bool GetDefShare(QString& folder, bool) override {
    folder = data_;
    return true;
  }

 private:
  std::string account_, hash_;
  QString data_;
};

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (argc != 6 || pipe2(signal_pipe, O_CLOEXEC) != 0) {
    std::fputs("usage: sync_page_pc ROOT primary|secondary DATA_FOLDER SYNC_FOLDER ACCOUNT\n",
               stderr);
    return 2;
  }
  // Handlers, not a blocked mask: the programs the page starts must get their signals.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  for (int number : {SIGUSR1, SIGTERM, SIGINT}) sigaction(number, &action, nullptr);

  QApplication app(argc, argv);
  const std::string root = argv[1], role = argv[2], account = argv[5];
  const QString data = QString::fromStdString(argv[3]), folder = QString::fromStdString(argv[4]);
  const std::string hash = Env("VARDEL_TRIAL_HASH");
  unsetenv("VARDEL_TRIAL_HASH");

  CVDUtil::SetProgramPath(root + "/bin/Vardel");
  GuiPlatform layers;
  layers.elevated_runner = MakeElevatedRunner(Env("VARDEL_PKEXEC"));
  SetGuiPlatform(layers);
  SyncSettings settings;
  settings.conf_dir = root + "/conf";
  settings.program_dir = root + "/bin";
  settings.run_dir = Env("VARDEL_SYNC_HELPER_TEST_DIR") + "/run";
  settings.round = std::chrono::milliseconds(500);
  settings.repeat_s = 2;
  CSyncLogic::SetSettings(settings);

  TrialUIData ui(account, hash, data);
  CVDConfig config;
  auto page = std::make_unique<CSyncDlg>(nullptr, &ui, &config, nullptr);
  CSyncDlg::Hooks hooks;
  hooks.message_box = [](std::string_view key, unsigned) {
    Say("box " + std::string(key));
    return IDOK;
  };
  hooks.pick_folder = [folder] { return folder; };
  hooks.pick_csv = [] { return QString(); };
  page->SetHooks(hooks);
  page->show();
  (role == "primary" ? page->Primary() : page->Secondary())->click();
  page->SelectButton()->click();

  QSocketNotifier notifier(signal_pipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
    char number = 0;
    if (read(signal_pipe[0], &number, 1) != 1) return;
    if (number != SIGUSR1) return app.quit();
    page->Toggle()->click();
    Say(page->Toggle()->isChecked() ? "switched on" : "switched off");
  });
  Say("ready");
  const int code = app.exec();
  page.reset();
  Say("ended");
  return code;
}
