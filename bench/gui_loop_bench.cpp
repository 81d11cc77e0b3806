// The main window's benchmarks: how long the GUI's event loop stalls while the window polls the
// service, and whether the GUI's memory stays flat over many polls. Run by
// bench/gui_loop_bench.sh in a throw-away tree; never a test.
//
//   vardel_bench_gui_loop floor SECONDS
//       the loop probe alone in a window-less Qt program (the machine's floor)
//   vardel_bench_gui_loop window SECONDS WARMUP SERVICE_PORT GUI_PORT
//       the main window started as the program starts it, over the real request object,
//       polling with its normal timers; the probe runs beside it
//   vardel_bench_gui_loop rss POLLS INTERVAL_MS SERVICE_PORT GUI_PORT
//       the same window polling every INTERVAL_MS; VmRSS sampled every 1000 polls
//   vardel_bench_gui_loop silent PORT
//       a port that accepts and reads but never answers
//   VARDEL_BENCH_GIO=PROGRAM: the data-folder steps run PROGRAM in place of gio
//
// The probe is a 1-ms precise QTimer on the GUI thread; a gap between two of its ticks is the
// time the loop was busy elsewhere. It prints "ticks N median_ms M p99_ms P max_ms X".
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gui/app/languages.h"
#include "gui/app/vd_config.h"
#include "gui/app/vd_util.h"
#include "gui/link/link_settings.h"
#include "gui/link/ui_data.h"
#include "gui/widgets/skin.h"
#include "gui/widgets/window_messages.h"
#include "gui/windows/setting_dlg.h"
#include "gui/windows/vardel_app.h"

namespace {

long VmRssKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Records the gaps between the ticks of a 1-ms timer on the thread it lives on.
class LoopProbe {
 public:
  LoopProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      const double gap = (now - last_) / 1e6;
      rusage usage{};
      getrusage(RUSAGE_THREAD, &usage);
      const double cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                            (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
      gaps_ms_.push_back(gap);
      if (gap > worst_ms_) {
        worst_ms_ = gap;
        worst_at_s_ = now / 1e9;
        worst_cpu_ms_ = cpu_ms - last_cpu_ms_;
        worst_preempted_ = usage.ru_nivcsw - last_nivcsw_;
      }
      last_ = now;
      last_cpu_ms_ = cpu_ms;
      last_nivcsw_ = usage.ru_nivcsw;
    });
  }
  void Start() {
    gaps_ms_.clear();
    gaps_ms_.reserve(200000);
    worst_ms_ = 0;
    clock_.start();
    last_ = 0;
    timer_.start();
  }
  void Stop() { timer_.stop(); }
  // With skip_first, the first gap (the time before the loop first ran: the window's
  // construction) is printed apart as first_ms and left out of the figures.
  void Print(const char* label, bool skip_first = false) {
    std::vector<double> gaps = gaps_ms_;
    double first = 0;
    if (skip_first && !gaps.empty()) {
      first = gaps.front();
      gaps.erase(gaps.begin());
      std::printf("%s_first first_ms %.3f\n", label, first);
    }
    std::sort(gaps.begin(), gaps.end());
    if (gaps.empty()) {
      std::printf("%s ticks 0\n", label);
      return;
    }
    auto at = [&](double q) { return gaps[std::min(gaps.size() - 1, size_t(q * gaps.size()))]; };
    std::printf(
        "%s ticks %zu median_ms %.3f p99_ms %.3f max_ms %.3f max_at_s %.3f max_cpu_ms %.1f "
        "max_preempted %ld\n",
        label, gaps.size(), at(0.5), at(0.99), gaps.back(), worst_at_s_, worst_cpu_ms_,
        worst_preempted_);
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  std::vector<double> gaps_ms_;
  double worst_ms_ = 0;
  double worst_at_s_ = 0;  // when the longest gap ended, from the start of the probe
  // What the GUI thread did during the longest gap: its CPU time, and how often the kernel took
  // the CPU from it. Little CPU and no event reported slow: the thread waited for the machine.
  double worst_cpu_ms_ = 0;
  long worst_preempted_ = 0;
  double last_cpu_ms_ = 0;
  long last_nivcsw_ = 0;
};

// The real request object with the status polls counted. The window calls it on the bridge's
// worker.
class CountingUIData final : public IUIData {
 public:
  explicit CountingUIData(CUIData& real) : real_(real) {}

  std::atomic<long> polls{0};
  std::atomic<long> transfer_seen{0};  // phone states 3 or 4 among the polls
  // Called on the worker after each status request.
  std::function<void(long)> after_poll;

  int AddRef() override { return real_.AddRef(); }
  int Release() override { return real_.Release(); }
  void SetCallBack(IUIDataCallBack* callback) override { real_.SetCallBack(callback); }
  void ClearCallBack() override { real_.ClearCallBack(); }
  int LogOn(LoginRecord& record, bool hash_needed) override {
    return real_.LogOn(record, hash_needed);
  }
  void Logout() override { real_.Logout(); }
  int GetLogOnInfo(LoginRecord& record) override { return real_.GetLogOnInfo(record); }
  int GetShare() override { return real_.GetShare(); }
  bool SetShare(const std::vector<std::string>* add,
                const std::vector<std::string>* remove) override {
    return real_.SetShare(add, remove);
  }
  int GetLogOnStatus() override {
    const int status = real_.GetLogOnStatus();
    const long n = ++polls;
    if (after_poll) after_poll(n);
    return status;
  }
  int GetTransState() override {
    const int state = real_.GetTransState();
    if (state == TRANS_STATE_TRANSFER || state == TRANS_STATE_DOWNLOADS) ++transfer_seen;
    return state;
  }
  void SetHost(const std::string& host) override { real_.SetHost(host); }
  int GetTransLog() override { return real_.GetTransLog(); }
  int GetPath(const std::string& folder) override { return real_.GetPath(folder); }
  int GetSysType() override { return real_.GetSysType(); }
  int AnswerDeviceLogin(const ConnectAnswer& answer) override {
    return real_.AnswerDeviceLogin(answer);
  }
  int SetPwd(const std::string& text) override { return real_.SetPwd(text); }
  int GetPwd(std::string& text) override { return real_.GetPwd(text); }
  int GetAutoTiding(bool& on) override { return real_.GetAutoTiding(on); }
  int SetAutoTiding(bool on) override { return real_.SetAutoTiding(on); }
  int Exec() override { return real_.Exec(); }
  void GetLocalShares(std::list<ShareRecord>& shares) override { real_.GetLocalShares(shares); }
  bool AddShare(const ShareRecord& record, std::string* code) override {
    return real_.AddShare(record, code);
  }
  bool ModifyShare(const ShareRecord& record) override { return real_.ModifyShare(record); }
  int ShareByEmail(const ShareRecord& record) override { return real_.ShareByEmail(record); }
  bool GetDefShare(QString& folder, bool create) override {
    return real_.GetDefShare(folder, create);
  }
  int SetDefShare(const std::string& folder) override { return real_.SetDefShare(folder); }
  void RefreshShareFolder() override { real_.RefreshShareFolder(); }

 private:
  CUIData& real_;
};

// The program's own start up to the main window: configuration, log, skin, languages, the
// request object on the given ports, then the window with the given timers, started as the
// program starts it. The window ends as at the end of a session (the service is left alone).
class MainWindowRun {
 public:
  MainWindowRun(int service_port, int gui_port, const MainWindowTimes& times) {
    app_.init();
    // The "hung" case's gio, which never ends.
    if (const char* gio = std::getenv("VARDEL_BENCH_GIO")) GetDataFolderSettings().gio = gio;
    LoadSkin(QString::fromStdString(CVDUtil::GetInstallDir(true)), GetLanguageFile().language);
    GetLinkSettings().service_port = static_cast<uint16_t>(service_port);
    GetLinkSettings().gui_port = static_cast<uint16_t>(gui_port);
    languages_ = CLanguages::GetInstance();
    ui_ = std::make_unique<CUIData>();
    counting_ = std::make_unique<CountingUIData>(*ui_);
    SettingDlgServices services;
    services.languages = languages_;
    services.ui_data = counting_.get();
    services.config = CVDConfig::GetInstance();
    services.times = times;
    window_ = std::make_unique<CSettingDlg>(services);
    window_->SetCloseRequest(true);
    window_->OnInitDialog();
  }
  ~MainWindowRun() {
    if (!window_->ExitFlag()) window_->OnQueryEndSession();
    window_->EndDialog(IDCANCEL);
    window_.reset();
    counting_.reset();
    ui_.reset();
    languages_->Release();
    app_.ExitInstance();
  }
  CountingUIData& Counter() { return *counting_; }

 private:
  CVardelApp app_;
  ILanguages* languages_ = nullptr;
  std::unique_ptr<CUIData> ui_;
  std::unique_ptr<CountingUIData> counting_;
  std::unique_ptr<CSettingDlg> window_;
};

// With VARDEL_BENCH_SLOW_EVENTS=MS, every event delivery on the GUI thread that takes longer is
// named on standard error: where a stall comes from.
class TimedApplication : public QApplication {
 public:
  TimedApplication(int& argc, char** argv) : QApplication(argc, argv) {
    if (const char* ms = std::getenv("VARDEL_BENCH_SLOW_EVENTS")) slow_ms_ = std::atof(ms);
  }
  bool notify(QObject* receiver, QEvent* event) override {
    if (slow_ms_ <= 0) return QApplication::notify(receiver, event);
    QElapsedTimer clock;
    clock.start();
    const int type = event->type();
    const QString what = receiver->metaObject()->className() + QStringLiteral(" ") +
                         receiver->objectName();
    const bool result = QApplication::notify(receiver, event);
    const double ms = clock.nsecsElapsed() / 1e6;
    if (ms > slow_ms_)
      std::fprintf(stderr, "slow event: %s type %d %.1f ms\n", qPrintable(what), type, ms);
    return result;
  }

 private:
  double slow_ms_ = 0;
};

int Floor(int argc, char** argv, int seconds) {
  TimedApplication app(argc, argv);
  LoopProbe probe;
  probe.Start();
  QTimer::singleShot(seconds * 1000, &app, [&] {
    probe.Stop();
    QApplication::quit();
  });
  QApplication::exec();
  probe.Print("floor");
  return 0;
}

int Window(int argc, char** argv, int seconds, int warmup, int service_port, int gui_port) {
  TimedApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  LoopProbe start_probe, probe;
  // The start (the window's construction and initialisation, the login dialog's first showing
  // included) is probed apart from the polling; the first gap holds the construction.
  start_probe.Start();
  {
    MainWindowRun run(service_port, gui_port, MainWindowTimes{});
    QTimer::singleShot(warmup * 1000, &app, [&] {
      start_probe.Stop();
      probe.Start();
    });
    QTimer::singleShot((warmup + seconds) * 1000, &app, [&] {
      probe.Stop();
      QApplication::quit();
    });
    QApplication::exec();
    start_probe.Print("start", true);
    probe.Print("window");
    std::printf("polls %ld transfer_seen %ld\n", run.Counter().polls.load(),
                run.Counter().transfer_seen.load());
    std::fflush(stdout);
  }
  return 0;
}

int Rss(int argc, char** argv, long polls, int interval_ms, int service_port, int gui_port) {
  TimedApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  MainWindowTimes times;
  times.status_poll = std::chrono::milliseconds(interval_ms);
  std::mutex lock;
  std::vector<std::pair<long, long>> samples;  // polls, VmRSS KiB
  {
    MainWindowRun run(service_port, gui_port, times);
    samples.emplace_back(0, VmRssKib());
    run.Counter().after_poll = [&](long n) {
      if (n % 1000 != 0 || n > polls) return;
      std::lock_guard guard(lock);
      samples.emplace_back(n, VmRssKib());
      if (n == polls) QMetaObject::invokeMethod(&app, &QApplication::quit, Qt::QueuedConnection);
    };
    QElapsedTimer clock;
    clock.start();
    QApplication::exec();
    std::lock_guard guard(lock);
    for (const auto& [n, kib] : samples) std::printf("sample %ld %ld\n", n, kib);
    std::printf("elapsed_s %.1f transfer_seen %ld\n", clock.elapsed() / 1000.0,
                run.Counter().transfer_seen.load());
    std::fflush(stdout);
    run.Counter().after_poll = nullptr;
  }
  return 0;
}

// Accepts and reads, never answers: every request waits for the GUI's receive time-out.
int Silent(int port) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 64) != 0) {
    std::perror("silent: listen");
    return 1;
  }
  std::vector<pollfd> fds{{listener, POLLIN, 0}};
  char buffer[4096];
  for (;;) {
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    for (size_t i = fds.size(); i-- > 1;) {
      if (fds[i].revents == 0) continue;
      if (read(fds[i].fd, buffer, sizeof buffer) <= 0) {
        close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<long>(i));
      }
    }
    if (fds[0].revents & POLLIN) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    }
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: vardel_bench_gui_loop floor SECONDS\n"
               "       vardel_bench_gui_loop window SECONDS WARMUP SERVICE_PORT GUI_PORT\n"
               "       vardel_bench_gui_loop rss POLLS INTERVAL_MS SERVICE_PORT GUI_PORT\n"
               "       vardel_bench_gui_loop silent PORT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  auto arg = [&](int i) { return std::atoi(argv[i]); };
  if (mode == "floor") return Floor(argc, argv, arg(2));
  if (mode == "window" && argc == 6) return Window(argc, argv, arg(2), arg(3), arg(4), arg(5));
  if (mode == "rss" && argc == 6) return Rss(argc, argv, std::atol(argv[2]), arg(3), arg(4), arg(5));
  if (mode == "silent") return Silent(arg(2));
  return Usage();
}
