// Key-to-frame latency of a text field in an offscreen Qt window: from the key event to
// the end of the next painted frame. Reports the median and p99 of each run in ms.
// Qt paints a requested update after its idle timer, 5 ms unless QT_QPA_UPDATE_IDLE_TIME
// says otherwise; with it at 0 the figures are the field's own work.
#include <QClipboard>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/launcher/ui/text_field/qt/qt_fields.hpp"

namespace {

// Measured in one font whatever the machine's interface font, so figures compare.
constexpr const char* kFont = "DejaVu Sans";

using orvane_launcher::text_field::TextField;
using orvane_launcher::text_field::testing::QtFields;

void report(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// Types a letter and takes it back, alternately, timing each key to its frame.
void BM_KeyToFrame(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  const bool masked = state.range(1) != 0;
  auto field = TextField::create("Field", masked);
  QtFields fields({field}, {420, 76});
  fields.view->font = kFont;
  field->replace_text(std::nullopt, std::string(length, 'w'));
  fields.focus(0);
  std::vector<double> ms;
  bool typed = false;
  for (auto _ : state) {
    const int seen = fields.frames;
    QElapsedTimer timer;
    timer.start();
    if (typed) {
      QTest::keyClick(fields.qwindow(), Qt::Key_Backspace);
    } else {
      QTest::keyClick(fields.qwindow(), 'x');
    }
    typed = !typed;
    orvane_launcher::text_field::testing::qt_app().process_until([&] { return fields.frames > seen; }, 10000);
    const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    state.SetIterationTime(elapsed / 1000);
    ms.push_back(elapsed);
  }
  report(state, std::move(ms));
}
BENCHMARK(BM_KeyToFrame)
    ->ArgsProduct({{20, 200, 2000}, {0, 1}})
    ->ArgNames({"chars", "masked"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);

// A press on a line of Latin and Arabic words, the field scrolled to its end: the offset
// for the press position, across the visible text. With `fresh`, the field paints again
// (untimed) before each press, as it does after every press that moves the caret, so the
// press finds nothing of the line measured yet.
void BM_PressOnMixedLine(benchmark::State& state) {
  const auto words = static_cast<std::size_t>(state.range(0));
  const bool fresh = state.range(1) != 0;
  std::string line;
  for (std::size_t i = 0; i < words; ++i) line += "ab \u0645\u0631\u062d\u0628\u0627 cd ";
  auto field = TextField::create("Field", false);
  QtFields fields({field}, {420, 76});
  fields.view->font = kFont;
  field->replace_text(std::nullopt, line);
  fields.focus(0);
  const orvane_launcher::text_field::Bounds text = *field->last_bounds();
  float x = 0;
  for (auto _ : state) {
    if (fresh) {
      state.PauseTiming();
      fields.wait_for_frame();
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(field->index_for_mouse_position({text.x + x, text.y + text.height / 2}));
    x = x + 7 > text.width ? 0 : x + 7;
  }
}
BENCHMARK(BM_PressOnMixedLine)
    ->ArgsProduct({{2, 20, 200}, {0, 1}})
    ->ArgNames({"words", "fresh"})
    ->Unit(benchmark::kMicrosecond);

// Ctrl+V of 64 KiB to the painted frame; the field is emptied between pastes, untimed.
void BM_Paste64KiB(benchmark::State& state) {
  auto field = TextField::create("Field", false);
  QtFields fields({field}, {420, 76});
  fields.view->font = kFont;
  fields.focus(0);
  QGuiApplication::clipboard()->setText(QString(64 * 1024, QChar(u'p')), QClipboard::Clipboard);
  std::vector<double> ms;
  for (auto _ : state) {
    const int seen = fields.frames;
    QElapsedTimer timer;
    timer.start();
    QTest::keyClick(fields.qwindow(), Qt::Key_V, Qt::ControlModifier);
    orvane_launcher::text_field::testing::qt_app().process_until([&] { return fields.frames > seen; }, 60000);
    const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    state.SetIterationTime(elapsed / 1000);
    ms.push_back(elapsed);
    field->clear();
    fields.wait_for_frame();
  }
  report(state, std::move(ms));
}
BENCHMARK(BM_Paste64KiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
