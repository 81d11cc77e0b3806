// The update check's download beside curl and openssl: serves an installer of SIZE_MIB from a
// loopback stand-in (cpp-httplib), then alternates ROUNDS times
//   ours:  CUpdateCheck's whole check on demand (page, download, MD5, signature, proof), with
//          the GUI's event loop running and probed by a 1-ms timer;
//   plain: "curl -s -o FILE URL" of the same file, then "openssl pkeyutl -verify" of it;
// and prints the medians, the pairwise ratios and the longest gap of the event loop.
//   vardel_bench_update WORK_DIR SIZE_MIB ROUNDS
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/md5.h"
#include "common/process_run.h"
#include "gui/app/gui_platform.h"
#include "gui/update/update_check.h"
#include "tests/gui/update/update_keys.h"
#include "loop_probe.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

class ReadyCallback : public IUpdateCallback {
 public:
  CUpdateCheck* checker = nullptr;
  std::atomic<bool> ready{false};
  void OnUpdateReady() override { ready = true; }
  void OnNoUpdate() override {}
  void OnUpdateAvailable() override {}
  void OnUpdateDownloaded() override { checker->SetEvent(); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s WORK_DIR SIZE_MIB ROUNDS\n", argv[0]);
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const std::string work = argv[1];
  const size_t size = std::stoul(argv[2]) * 1024 * 1024;
  const int rounds = std::stoi(argv[3]);
  std::filesystem::create_directories(work + "/data");

  // The maker's key, the installer and its signature.
  const TestSigningKey key;
  const std::string key_path = work + "/update-key.pem";
  key.WritePublicPem(key_path);
  std::string installer(size, '\0');
  for (size_t i = 0; i < size; ++i) installer[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string signature = key.Sign(installer);
  const std::string sig_path = work + "/installer.sig";
  WriteWholeFile(sig_path, signature);

  httplib::Server server;
  std::string page;
  // Streamed from the one copy in memory: the stand-in allocates nothing per request, so its
  // own page faults do not show in the probe.
  server.Get("/files/Vardel", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(
        installer.size(), "application/octet-stream",
        [&](size_t offset, size_t length, httplib::DataSink& sink) {
          return sink.write(installer.data() + offset, std::min<size_t>(length, 1 << 20));
        });
  });
  server.Get("/files/Vardel.sig", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(signature, "application/octet-stream");
  });
  std::string page_signature;
  server.Get("/update.html", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(page, "text/html");
  });
  server.Get("/update.html.sig", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(page_signature, "application/octet-stream");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  page = R"({"version":"9.0.0.0","down":")" + base + R"(/files/Vardel","size":")" +
         std::to_string(size / (1024 * 1024)) + R"( MB","md5":")" + Md5Hex(installer) + R"("})";
  page_signature = key.Sign(page);

  // UpdateNotice 1: the check downloads without asking.
  GuiPlatform platform;
  platform.registry = MakeIniRegistry(work + "/registry.ini");
  platform.registry->WriteDword("UpdateNotice", 1);
  SetGuiPlatform(platform);

  std::vector<double> ours, plain, ratios;
  qint64 worst_gap = 0;
  qint64 floor_gap = 0;  // the same probe while the reference runs
  for (int round = 0; round < rounds; ++round) {
    // Ours, with the event loop probed.
    {
      UpdateSettings settings;
      settings.page_url = base + "/update.html";
      settings.current_version = "1.0.0.0";
      settings.folder = work + "/data";
      settings.key_path = key_path;
      settings.on_demand_hold = std::chrono::milliseconds(0);
      CUpdateCheck checker(nullptr, settings);
      ReadyCallback callback;
      callback.checker = &checker;
      checker.SetCallback(&callback);
      LoopProbe probe;
      const auto start = Clock::now();
      checker.StartOnDemand();
      while (!callback.ready) app.processEvents(QEventLoop::WaitForMoreEvents, 5);
      ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      worst_gap = std::max(worst_gap, probe.Stop());
    }
    // Plain: curl, then openssl; the same probe runs meanwhile (the machine's floor).
    {
      const std::string file = work + "/plain";
      std::optional<ProcessResult> got, proof;
      std::atomic<bool> done{false};
      LoopProbe probe;
      const auto start = Clock::now();
      std::thread reference([&] {
        got = RunAndCapture({"curl", "-s", "-o", file, base + "/files/Vardel"});
        proof = RunAndCapture({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", key_path,
                               "-rawin", "-in", file, "-sigfile", sig_path});
        plain.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        done = true;
      });
      while (!done) app.processEvents(QEventLoop::WaitForMoreEvents, 5);
      reference.join();
      floor_gap = std::max(floor_gap, probe.Stop());
      if (!got || got->exit_code != 0 || !proof || proof->exit_code != 0) {
        std::fprintf(stderr, "the reference run failed: %s\n", proof ? proof->output.c_str() : "");
        return 1;
      }
    }
    ratios.push_back(ours.back() / plain.back());
    std::printf("round %d: ours %.3f s, curl+openssl %.3f s, ratio %.2f\n", round + 1,
                ours.back(), plain.back(), ratios.back());
  }
  server.stop();
  serving.join();
  std::printf("%zu MiB: median ours %.3f s, curl+openssl %.3f s, ratio %.2f (goal <= 1.2)\n",
              size / (1024 * 1024), Median(ours), Median(plain), Median(ratios));
  std::printf("longest gap of the GUI's event loop during our checks: %lld ms (goal <= 50); "
              "during the reference runs (the machine's floor): %lld ms\n",
              static_cast<long long>(worst_gap), static_cast<long long>(floor_gap));
  return 0;
}
