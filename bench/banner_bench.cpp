// The banner view against a hostile banner host: serves the pages that stalled or crashed the
// GUI thread when the host's layout was shown (nested one-cell tables at depths 15, 20, 25 and
// 5000, a 1 MiB word, a 60 KiB word), the usual picture banner (a picture in a link) and the
// hostile picture banners (a picture of 2048 x 2048, one over 256 KiB, a header that claims
// 60000 x 60000, a picture without end, a redirect off the host, eight pictures, pictures of
// another host) from loopback stand-ins (cpp-httplib), and for each lets the real CHtmlDlg fetch
// and show it in a 483 x 113 strip while a 1-ms timer probes the GUI's event loop; beside it
// the same probe for the same time with the view idle (the machine's floor). ROUNDS times;
// prints each page's longest gap (goal <= 50 ms).
//   vardel_bench_banner WORK_DIR ROUNDS
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui/app/vd_util.h"
#include "gui/windows/html_dlg.h"
#include "loop_probe.h"
#include "tests/support/gui/picture_bytes.h"

namespace {

void RunEventsFor(QApplication& app, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) app.processEvents(QEventLoop::WaitForMoreEvents, 5);
}

std::string Tables(int depth, bool closed) {
  std::string page;
  for (int i = 0; i < depth; ++i) page += "<table><tr><td>";
  page += "deep";
  for (int i = 0; closed && i < depth; ++i) page += "</td></tr></table>";
  return page;
}

std::string PictureBanner(const std::string& src) {
  return "<a href=\"/promo\"><img src=\"" + src + "\" alt=\"Spring offer\"></a>";
}

std::string Bytes(const QByteArray& bytes) { return bytes.toStdString(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s WORK_DIR ROUNDS\n", argv[0]);
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const std::string work = argv[1];
  const int rounds = std::max(1, std::atoi(argv[2]));
  std::filesystem::create_directories(work + "/bin");
  std::filesystem::create_directories(work + "/conf");
  std::ofstream(work + "/conf/HtmlDlg.htm") << "<html><body></body></html>";
  CVDUtil::SetProgramPath(work + "/bin/Vardel");

  // The other host: its pictures, and where the banner host's redirect points.
  httplib::Server other;
  const std::string usual = Bytes(EncodedPicture(FilledPicture({483, 113}, 0x21B4E5), "PNG"));
  other.Get(R"(/.*\.png)", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(usual, "image/png");
  });
  const int other_port = other.bind_to_any_port("127.0.0.1");
  std::thread other_serving([&] { other.listen_after_bind(); });
  const std::string other_url = "http://127.0.0.1:" + std::to_string(other_port);

  std::string eight, elsewhere;
  for (int i = 0; i < 8; ++i) {
    eight += "<img src=\"/b.png?" + std::to_string(i) + "\" alt=\"p" + std::to_string(i) + "\">";
    elsewhere += "<img src=\"" + other_url + "/b" + std::to_string(i) + ".png\" alt=\"o\">";
  }
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"tables 15 (closed)", Tables(15, true)},
      {"tables 20 (closed)", Tables(20, true)},
      {"tables 25 (closed)", Tables(25, true)},
      {"tables 4000 (60 KB)", Tables(4000, false)},
      {"tables 5000 (75 KB)", Tables(5000, false)},
      {"word of 60 KiB", std::string(60 * 1024, 'w')},
      {"word of 1 MiB", std::string(1024 * 1024, 'w')},
      {"picture banner", PictureBanner("/b.png")},
      {"picture 2048 x 2048", PictureBanner("/square.png")},
      {"picture over 256 KiB", PictureBanner("/big.png")},
      {"header 60000 x 60000", PictureBanner("/claim.png")},
      {"endless picture", PictureBanner("/endless.png")},
      {"redirect off host", PictureBanner("/away.png")},
      {"8 pictures", "<a href=\"/promo\">" + eight + "</a>"},
      {"another host's", "<a href=\"/promo\">" + elsewhere + "</a>"},
  };
  const std::map<std::string, std::string> pictures = {
      {"/b.png", usual},
      {"/square.png", Bytes(EncodedPicture(FilledPicture({2048, 2048}, 0x21B4E5), "PNG"))},
      {"/big.png", Bytes(EncodedPicture(NoisePicture({320, 320}), "PNG"))},
      {"/claim.png", Bytes(ClaimingSize(EncodedPicture(FilledPicture({8, 8}, Qt::red), "PNG"),
                                        "png", 60000, 60000))},
  };
  std::mutex lock;
  std::string current;
  httplib::Server server;
  server.Get("/vardel/bannerpc", [&](const httplib::Request&, httplib::Response& response) {
    std::lock_guard guard(lock);
    response.set_content(current, "text/html");
  });
  server.Get(R"(/.*\.png)", [&](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/away.png") {
      response.set_redirect(other_url + "/away.png");
    } else if (request.path == "/endless.png") {
      response.set_chunked_content_provider("image/png", [](size_t offset, httplib::DataSink& sink) {
        static const std::string chunk(64 * 1024, 'x');
        return offset < (256u << 20) && sink.write(chunk.data(), chunk.size());
      });
    } else if (auto found = pictures.find(request.path); found != pictures.end()) {
      response.set_content(found->second, "image/png");
    } else {
      response.status = 404;
    }
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string host = "127.0.0.1:" + std::to_string(port);

  std::map<std::string, qint64> worst;
  qint64 floor_gap = 0;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& [name, page] : pages) {
      {
        std::lock_guard guard(lock);
        current = page;
      }
      QWidget window;
      window.resize(483, 113);
      auto* view = new CHtmlDlg(host, &window);
      view->setGeometry(0, 0, 483, 113);
      view->SetLanguage(1);
      window.show();
      RunEventsFor(app, 50);
      bool shown = false;
      QObject::connect(view, &CHtmlDlg::PageShown, [&] { shown = true; });
      LoopProbe probe;
      view->NavigateBanner();
      while (!shown) app.processEvents(QEventLoop::WaitForMoreEvents, 5);
      RunEventsFor(app, 300);  // its paint and whatever follows
      const qint64 gap = probe.Stop();
      worst[name] = std::max(worst[name], gap);
      const bool host_page = view->Address().startsWith("http");
      std::printf("round %d: %-20s shown: %-10s %zu pictures, longest gap %lld ms\n", round + 1,
                  name.c_str(), host_page ? "host page" : "local page",
                  view->Browser()->Pictures().size(), static_cast<long long>(gap));
      // The floor: the same probe, the view idle.
      LoopProbe idle;
      RunEventsFor(app, 300);
      floor_gap = std::max(floor_gap, idle.Stop());
    }
  }
  server.stop();
  serving.join();
  other.stop();
  other_serving.join();
  qint64 all = 0;
  for (const auto& [name, page] : pages) {
    std::printf("%-20s longest gap of the GUI's event loop: %lld ms\n", name.c_str(),
                static_cast<long long>(worst[name]));
    all = std::max(all, worst[name]);
  }
  std::printf("longest gap over all pages: %lld ms (goal <= 50); with the view idle (the "
              "machine's floor): %lld ms\n",
              static_cast<long long>(all), static_cast<long long>(floor_gap));
  return 0;
}
