// Background requests against the library window (200 games, signed in) in an offscreen Qt
// window:
// - ChangeStream: 1,000 change signals a second for 10 s from four threads. Counts the
//   painted frames (at most 101 wanted) and the UI thread's busy share (its CPU time over
//   the wall time).
// - AskToPrompt: from a question sent on the request channel to the first painted frame
//   with its prompt; median and p99 in ms (under 50 ms wanted). Qt paints a requested
//   update after its idle timer (5 ms unless QT_QPA_UPDATE_IDLE_TIME says otherwise), which
//   is part of what the user waits for.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "launcher/account/stored.hpp"
#include "launcher/library/requests.hpp"
#include "launcher/ui/assets.hpp"
#include "launcher/ui/bridge.hpp"
#include "launcher/ui/font.hpp"
#include "launcher/ui/library_view/library_view.hpp"
#include "launcher/ui/question_prompt.hpp"
#include "launcher/ui/shared.hpp"
#include "tests/launcher/library/library_fixture.hpp"
#include "toolkit/qt/application.hpp"
#include "toolkit/window.hpp"
#include "tests/support/stored_account.hpp"

namespace {

namespace rt = platform::runtime;
namespace ui = orvane_launcher::ui;
namespace library = orvane_launcher::library;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::unique_ptr<toolkit::Application> g_app;

// Qt's loop, blocked between events as in the running launcher, until `done` holds (looked
// at every `poll`) or `limit` passes.
void run_loop(const std::function<bool()>& done, std::chrono::milliseconds limit,
              std::chrono::milliseconds poll = 50ms) {
  QEventLoop loop;
  QTimer check;
  const auto deadline = Clock::now() + limit;
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done() || Clock::now() >= deadline) loop.quit();
  });
  check.start(static_cast<int>(poll.count()));
  if (done()) return;
  loop.exec();
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The library's test parts with 200 games (native and web in turn), an account signed in,
// the window the launcher opens and the two bridges under measure.
class World : public library::testing::LibraryTest {
 public:
  World() {
    std::vector<std::string> games;
    for (int i = 0; i < 200; ++i) {
      const std::string id = "game-" + std::to_string(i);
      games.push_back(i % 2 ? library::testing::web_game(id) : library::testing::native_game(id));
    }
    library_ = make_library(library::testing::parse_catalog(library::testing::catalog_json("2026-01-01T00:00:00Z", games)));
    orvane_launcher::account::Stored stored = test_support::signed_in_account(service_.origin());
    account_->lock()->stored = stored;

    auto& app = *g_app;
    app.set_asset_source(std::make_shared<ui::Assets>());
    app.set_global(std::make_shared<ui::Shared>(ui::Shared{runtime_.handle(),
                                                           std::make_shared<const std::string>(ui::choose_font(app.text_system())),
                                                           data_.path(), library_, account_, nullptr}));
    app.set_prompt_builder(ui::build_prompt);

    toolkit::WindowOptions options;
    options.bounds = app.centered({1180, 740});
    options.title = "Orvane Launcher";
    options.show = true;
    options.focus = true;
    auto opened = app.open_window(options, [&](toolkit::Window& window) {
      view = std::make_shared<ui::LibraryView>(app.global<ui::Shared>());
      view->was_signed_in = true;  // no catalog refresh: the 200 games stay as they are
      window.focus(view->focus_handle);
      return view;
    });
    if (!opened) throw std::runtime_error(opened.error());
    window = *opened;
    frame_watch = window->on_frame([this](toolkit::Window& w) {
      ++frames;
      if (w.has_prompt() && !prompt_painted) prompt_painted = Clock::now();
    });

    auto [changed_tx, changed_rx] = rt::make_channel<library::Changed>();
    auto [requests_tx, requests_rx] = rt::make_channel<ui::UiRequest>();
    changed.emplace(std::move(changed_tx));
    requests.emplace(std::move(requests_tx));
    app.spawn(ui::watch_update_ready(std::move(changed_rx), app.async()));
    app.spawn(ui::serve_requests(std::move(requests_rx), app.async()));
    run_loop([this] { return frames > 0; }, 10s);
  }
  void TestBody() override {}

  std::shared_ptr<library::Library> library_;
  std::shared_ptr<ui::LibraryView> view;
  std::shared_ptr<toolkit::Window> window;
  toolkit::Subscription frame_watch;
  int frames = 0;
  std::optional<Clock::time_point> prompt_painted;
  std::optional<rt::ChannelSender<library::Changed>> changed;
  std::optional<rt::ChannelSender<ui::UiRequest>> requests;
};

World& world() {
  static World w;
  return w;
}

void BM_ChangeStream(benchmark::State& state) {
  World& w = world();
  constexpr int kThreads = 4;
  constexpr auto kLength = 10s;
  constexpr auto kSpacing = 4ms;  // per thread: 250 a second, 1,000 a second in all
  for (auto _ : state) {
    run_loop([] { return false; }, 300ms);
    const int frames_before = w.frames;
    const double cpu_before = thread_cpu_seconds();
    const auto start = Clock::now();
    std::atomic<int> running{kThreads};
    std::atomic<long> sent{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([&, t, sender = *w.changed]() mutable {
        const auto first = start + std::chrono::milliseconds(t);
        for (auto at = first; at < start + kLength; at += kSpacing) {
          std::this_thread::sleep_until(at);
          sender.send({});
          sent.fetch_add(1);
        }
        running.fetch_sub(1);
      });
    }
    run_loop([&] { return running.load() == 0; }, 30s);
    const auto stream_end = Clock::now();
    // The last burst's redraw, 100 ms after its first signal.
    run_loop([] { return false; }, 250ms);
    const double cpu = thread_cpu_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& s : senders) s.join();
    state.counters["signals"] = static_cast<double>(sent.load());
    state.counters["stream_s"] = std::chrono::duration<double>(stream_end - start).count();
    state.counters["redraws"] = w.frames - frames_before;
    state.counters["ui_busy_share"] = cpu / wall;
  }
}
BENCHMARK(BM_ChangeStream)->Iterations(1)->Unit(benchmark::kSecond);

void BM_AskToPrompt(benchmark::State& state) {
  World& w = world();
  std::vector<double> ms;
  for (auto _ : state) {
    w.prompt_painted.reset();
    std::optional<ui::PendingAnswer> pending;
    const auto sent_at = Clock::now();
    // Asked from another thread, as the library asks from the runtime.
    std::thread([&] {
      pending = library::send_ask(*w.requests, ui::Question{"Uninstall Game game-0?", "Its files are removed.", "Uninstall"});
    }).join();
    run_loop([&] { return w.prompt_painted.has_value(); }, 10s, 1ms);
    const double elapsed = std::chrono::duration<double, std::milli>(*w.prompt_painted - sent_at).count();
    state.SetIterationTime(elapsed / 1000);
    ms.push_back(elapsed);
    // Untimed: Escape, and the window painted without the prompt.
    w.window->dispatch_key_down({*toolkit::Keystroke::parse("escape"), ""});
    const int seen = w.frames;
    run_loop([&] { return !w.window->has_prompt() && w.frames > seen; }, 10s, 1ms);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}
BENCHMARK(BM_AskToPrompt)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

int g_argc = 1;
char g_arg0[] = "ui_requests_bench";
char* g_argv[] = {g_arg0, nullptr};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  g_app = std::make_unique<toolkit::Application>(g_argc, g_argv,
                                                 toolkit::ApplicationInfo{"com.orvane.launcher", "Orvane Launcher"});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
