// bench/library-frame: one full redraw of the signed-in library window (render, layout and
// paint into an image), offscreen, with 200 games whose distinct 1280 x 720 covers are
// decoded, and with the same games showing their placeholders; at 1180 x 740, 900 x 600 and
// at device pixel ratio 2. Reports the median and p95 in ms. Budget: the full redraw at most
// 16 ms (median) on the CI machine.
#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "launcher/account/stored.hpp"
#include "launcher/ui/assets.hpp"
#include "launcher/ui/font.hpp"
#include "launcher/ui/library_view/library_view.hpp"
#include "tests/launcher/library/library_fixture.hpp"
#include "tests/support/cover_library.hpp"
#include "toolkit/qt/application.hpp"
#include "toolkit/qt/canvas.hpp"
#include "tests/support/stored_account.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane_launcher;

std::unique_ptr<toolkit::Application> g_app;

void spin(int ms) {
  QElapsedTimer timer;
  timer.start();
  g_app->process_until([&] { return timer.elapsed() >= ms; }, ms + 1000);
}

// The library test kit's parts (release host, accounts service, runtime) with a window over
// a Library of `games` games; with covers in the cover cache or without any.
class LibraryWindow : public library::testing::LibraryTest {
 public:
  LibraryWindow(std::size_t games, bool with_covers, toolkit::Size size) {
    std::vector<std::string> entries;
    std::vector<std::string> pngs;
    for (std::size_t i = 0; i < games; ++i) {
      pngs.push_back(test_support::cover_png(i));
      entries.push_back(test_support::cover_game_json(i, test_support::sha256_hex(pngs.back()), pngs.back().size()));
    }
    library_ = make_library(library::testing::parse_catalog(library::testing::catalog_json("2026-01-01T00:00:00Z", entries)));
    fs::create_directories(data_ / "Cache" / "covers");
    {
      auto locked = library_->lock();
      for (std::size_t i = 0; i < games; ++i) {
        if (with_covers) {
          test_support::write_file(data_ / "Cache" / "covers" / locked->catalog.games[i].cover->sha256, pngs[i]);
        } else {
          locked->catalog.games[i].cover.reset();
        }
      }
    }
    account::Stored stored = test_support::signed_in_account(service_.origin());
    account_->lock()->stored = stored;
    static const auto font = std::make_shared<const std::string>(ui::choose_font(g_app->text_system()));
    ui::Shared shared{runtime_.handle(), font, data_.path(), library_, account_, {}};
    toolkit::WindowOptions options;
    options.bounds = g_app->centered(size);
    options.title = "library";
    options.show = true;
    auto opened = g_app->open_window(options, [&](toolkit::Window& window) {
      view_ = std::make_shared<ui::LibraryView>(shared);
      view_->was_signed_in = true;
      window.focus(view_->focus_handle);
      return view_;
    });
    if (!opened) throw std::runtime_error(opened.error());
    window_ = *opened;
    // Until every cover asked for is decoded (or at once without covers).
    for (int i = 0; i < 1500; ++i) {
      frame(1.0);
      const bool ready = std::all_of(view_->covers.begin(), view_->covers.end(),
                                     [](const auto& entry) { return entry.second.has_value(); });
      if (ready && view_->covers.size() >= (with_covers ? games : 0)) break;
      spin(20);
    }
  }
  ~LibraryWindow() override {
    window_->close();
    spin(10);
    view_.reset();
  }
  void TestBody() override {}

  QImage frame(qreal ratio) {
    window_->refresh();
    return toolkit::qt::render_window(*window_, ratio);
  }

 private:
  std::shared_ptr<library::Library> library_;
  std::shared_ptr<ui::LibraryView> view_;
  std::shared_ptr<toolkit::Window> window_;
};

void BM_LibraryFrame(benchmark::State& state) {
  const bool covers = state.range(0) != 0;
  const toolkit::Size size{static_cast<float>(state.range(1)), static_cast<float>(state.range(2))};
  const qreal ratio = static_cast<qreal>(state.range(3));
  LibraryWindow window(200, covers, size);
  window.frame(ratio);
  std::vector<double> ms;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    benchmark::DoNotOptimize(window.frame(ratio));
    ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  state.SetLabel(std::string(covers ? "covers" : "placeholders"));
}
BENCHMARK(BM_LibraryFrame)
    ->ArgNames({"covers", "w", "h", "dpr"})
    ->Args({1, 1180, 740, 1})
    ->Args({0, 1180, 740, 1})
    ->Args({1, 900, 600, 1})
    ->Args({1, 1180, 740, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int qt_argc = 1;
  static char arg0[] = "library-frame";
  static char* qt_argv[] = {arg0, nullptr};
  g_app = std::make_unique<toolkit::Application>(qt_argc, qt_argv,
                                                 toolkit::ApplicationInfo{"com.orvane.launcher", "Orvane Launcher"});
  g_app->set_asset_source(std::make_shared<orvane_launcher::ui::Assets>());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_app.reset();
  return 0;
}
