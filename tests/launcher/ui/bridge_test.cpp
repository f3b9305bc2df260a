/*
 * Drives the tasks that carry signals and requests from channels to the UI, on a scheduler whose
 * clock moves only when a test moves it. A test sends into a channel, lets the application run
 * until idle, and then looks at redraw counts, opened addresses, prompts or the window's state.
 * Questions also carry an answer back: the UI must settle it, by a click, a key or a refusal,
 * before the test blocks on reading it.
 */
#include "launcher/ui/bridge.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/library/requests.hpp"
#include "launcher/ui/question_prompt.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/toolkit/fixture.hpp"
#include "toolkit/headless.hpp"
#include "toolkit/window.hpp"

namespace orvane_launcher::ui {
namespace {

namespace rt = platform::runtime;
using namespace std::chrono_literals;

// A headless application with one window, the launcher's prompt builder and the three
// bridge tasks running on the manual scheduler.
struct Bridges {
  // The senders go into optionals so that a test can reset one and thereby close that channel
  // alone. The tasks are spawned before the window opens, and the final run lets the first drawing
  // finish, so tests start from a settled count.
  Bridges() {
    app.set_prompt_builder(build_prompt);
    auto [changed_tx, changed_rx] = rt::make_channel<library::Changed>();
    auto [requests_tx, requests_rx] = rt::make_channel<UiRequest>();
    auto [show_tx, show_rx] = rt::make_channel<instance::Show>();
    changed.emplace(std::move(changed_tx));
    requests.emplace(std::move(requests_tx));
    show.emplace(std::move(show_tx));
    app.spawn(watch_update_ready(std::move(changed_rx), app.async()));
    app.spawn(serve_requests(std::move(requests_rx), app.async()));
    app.spawn(watch_show_requests(std::move(show_rx), app.async()));
    open_window();
    app.run_until_idle();
  }

  // May be called again for a further window: `window` then points to the newest, while `renders`
  // and `on_render` are shared by all of them.
  void open_window() {
    toolkit::WindowOptions options;
    options.bounds = {0, 0, 800, 600};
    options.show = true;
    auto opened = app.open_window(options, [this](toolkit::Window&) {
      return std::make_shared<toolkit_test::LambdaView>([this](toolkit::Window&) {
        ++renders;
        if (on_render) on_render();
        return toolkit::div().id("root").size_full();
      });
    });
    ASSERT_TRUE(opened);
    window = *opened;
  }

  // Lets virtual time pass in steps of 1 ms, drawing what needs it.
  void pass(toolkit::Duration time) {
    // One large step would not let tasks run and windows draw in between, and a signal sent during
    // a redraw could not start its own wait at the right time.
    for (auto left = time; left > 0ms; left -= 1ms) {
      app.manual().advance(1ms);
      app.run_until_idle();
    }
  }
  int redraws() { return toolkit::headless_window(*window)->redraw_requests; }

  // Declared first and so destroyed last, after the senders and the window handle.
  toolkit::HeadlessApp app;
  std::optional<rt::ChannelSender<library::Changed>> changed;
  std::optional<rt::ChannelSender<UiRequest>> requests;
  std::optional<rt::ChannelSender<instance::Show>> show;
  std::shared_ptr<toolkit::Window> window;
  int renders = 0;
  std::function<void()> on_render;
};

TEST(WatchUpdateReady, ABurstCostsOneRedrawOfEachWindowAHundredMillisecondsAfterItsFirstSignal) {
  Bridges b;
  auto first = b.window;
  b.open_window();
  b.app.run_until_idle();
  const auto redraws = [&] {
    return std::pair(toolkit::headless_window(*first)->redraw_requests, b.redraws());
  };
  const auto before = redraws();
  const auto plus_one = std::pair(before.first + 1, before.second + 1);
  // Ten signals 5 ms apart take 50 ms, the last one sent at 45 ms. If each signal restarted the
  // wait, the redraw would come at about 145 ms instead of 100 ms.
  for (int i = 0; i < 10; ++i) {
    b.changed->send({});
    b.pass(5ms);
  }
  EXPECT_EQ(redraws(), before) << "nothing at 50 ms";
  b.pass(49ms);
  EXPECT_EQ(redraws(), before) << "nothing at 99 ms";
  b.pass(1ms);
  EXPECT_EQ(redraws(), plus_one) << "one each at 100 ms";
  b.pass(500ms);
  EXPECT_EQ(redraws(), plus_one);
}

TEST(WatchUpdateReady, ASignalDuringTheRedrawMakesASecondCycle) {
  Bridges b;
  const int before = b.redraws();
  int sent = 0;
  // Only the first render sends a signal, otherwise each redraw would cause the next without end.
  // The signal arrives while the first cycle is finishing and must not be swallowed by it.
  b.on_render = [&] {
    if (sent++ == 0) b.changed->send({});
  };
  b.changed->send({});
  b.pass(100ms);
  EXPECT_EQ(b.redraws(), before + 1);
  b.pass(100ms);
  EXPECT_EQ(b.redraws(), before + 2);
  b.pass(300ms);
  EXPECT_EQ(b.redraws(), before + 2);
}

TEST(WatchUpdateReady, ASteadyStreamRedrawsAtMostTenTimesASecond) {
  Bridges b;
  const int before = b.redraws();
  for (int i = 0; i < 1000; ++i) {
    b.changed->send({});
    b.pass(1ms);
  }
  // One redraw per 100 ms gives at most ten in 1000 ms. Nine is accepted because a cycle may begin
  // only with the next signal: cycles of 101 ms fit nine times, ending at 909 ms.
  const int redraws = b.redraws() - before;
  EXPECT_LE(redraws, 10);
  EXPECT_GE(redraws, 9);
}

TEST(Bridges, EachTaskEndsWithItsOwnChannelAndTheOthersGoOn) {
  Bridges b;
  // Dropping the only sender closes the channel and ends its task. The channels are closed one
  // after another, and each time a remaining one is shown to work still.
  b.changed.reset();
  b.app.run_until_idle();
  library::send_open_url(*b.requests, "https://orvane.example/a");
  b.app.run_until_idle();
  EXPECT_EQ(b.app.headless().opened_urls, std::vector<std::string>{"https://orvane.example/a"});
  b.requests.reset();
  b.window->minimize();
  b.show->send({});
  b.app.run_until_idle();
  EXPECT_FALSE(b.window->is_minimized());
}

TEST(ServeRequests, AddressesOpenWithOrWithoutAWindow) {
  Bridges b;
  library::send_open_url(*b.requests, "https://orvane.example/with");
  b.app.run_until_idle();
  b.window->close();
  b.app.run_until_idle();
  library::send_open_url(*b.requests, "https://orvane.example/without");
  b.app.run_until_idle();
  EXPECT_EQ(b.app.headless().opened_urls,
            (std::vector<std::string>{"https://orvane.example/with", "https://orvane.example/without"}));
}

// The UI is asked to open what the URL parser read, never the outside text as written.
TEST(ServeRequests, AnAddressReachesTheUiInItsSerializedFormOrNotAtAll) {
  struct Case {
    const char* sent;
    const char* opened;  // null: nothing is asked
  };
  // In the first row the backslash counts as a slash, so the host stays games.example and the rest
  // becomes path. In the second, scheme and host turn to lower case, the default port 443 goes,
  // and `/a/./b/../c` shrinks to `/a/c`, since `..` removes `b`. Outer blanks are trimmed, while
  // the inner space and the two UTF-8 bytes of the accented letter are percent-encoded.
  const Case cases[] = {
      {"https://games.example\\@evil.test/x", "https://games.example/@evil.test/x"},
      {"HTTPS://Games.Example:443/a/./b/../c", "https://games.example/a/c"},
      {" https://games.example/\t", "https://games.example/"},
      {"https://games.example/\xC3\xA9", "https://games.example/%C3%A9"},
      {"https://games.example/a b", "https://games.example/a%20b"},
      {"not a url", nullptr},
      {"https://", nullptr},
  };
  Bridges b;
  for (const Case& c : cases) {
    // The cases share one application, so an address left from the row before would break the rows
    // that expect none.
    b.app.headless().opened_urls.clear();
    library::send_open_url(*b.requests, c.sent);
    b.app.run_until_idle();
    const std::vector<std::string> expected = c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{};
    EXPECT_EQ(b.app.headless().opened_urls, expected) << c.sent;
  }
}

// The answer ui::ask yields, once the UI thread has done its part.
bool asked(rt::Runtime& runtime, PendingAnswer pending) { return runtime.block_on(ask(std::move(pending))).value(); }

TEST(ServeRequests, QuestionsAreAnsweredByClicksAndKeys) {
  rt::Runtime runtime = rt::Runtime::create(1);
  struct Case {
    const char* name;
    std::function<void(Bridges&)> answer;
    bool expected;
  } cases[] = {
      {"click on the confirm label", [](Bridges& b) { b.window->click("0"); }, true},
      {"click on Cancel", [](Bridges& b) { b.window->click("1"); }, false},
      {"enter", [](Bridges& b) { b.window->dispatch_key_down({*toolkit::Keystroke::parse("enter"), ""}); }, true},
      {"shift-enter", [](Bridges& b) { b.window->dispatch_key_down({*toolkit::Keystroke::parse("shift-enter"), ""}); }, true},
      {"escape", [](Bridges& b) { b.window->dispatch_key_down({*toolkit::Keystroke::parse("escape"), ""}); }, false},
      {"window closed", [](Bridges& b) { b.window->close(); }, false},
  };
  for (auto& c : cases) {
    // A fresh set for each case, since one of them closes the window.
    Bridges b;
    auto pending = library::send_ask(*b.requests, Question{"Uninstall Mossfall?", "Its files are removed.", "Uninstall"});
    b.app.run_until_idle();
    ASSERT_TRUE(b.window->has_prompt()) << c.name;
    const auto inspection = b.window->inspect();
    ASSERT_TRUE(inspection.find("0") && inspection.find("1")) << c.name;
    EXPECT_EQ(inspection.find("0")->text, "Uninstall") << c.name;
    EXPECT_EQ(inspection.find("1")->text, "Cancel") << c.name;
    c.answer(b);
    b.app.run_until_idle();
    // Reading the answer blocks this thread, which is also the one that runs the application, so
    // the UI must have settled it beforehand.
    EXPECT_EQ(asked(runtime, std::move(pending)), c.expected) << c.name;
  }
}

TEST(ServeRequests, WithoutAWindowAQuestionIsNoAtOnce) {
  rt::Runtime runtime = rt::Runtime::create(1);
  Bridges b;
  b.window->close();
  b.app.run_until_idle();
  auto pending = library::send_ask(*b.requests, Question{"Uninstall Mossfall?", "", "Uninstall"});
  b.app.run_until_idle();
  EXPECT_EQ(b.window->has_prompt(), false);
  EXPECT_FALSE(asked(runtime, std::move(pending)));
}

// Both questions are queued before the UI runs. The first reads no without any click, and the
// single click on the confirm button belongs to the second.
TEST(ServeRequests, ASecondQuestionReplacesTheFirstWhichReadsNo) {
  rt::Runtime runtime = rt::Runtime::create(1);
  Bridges b;
  auto first = library::send_ask(*b.requests, Question{"First?", "", "Yes"});
  auto second = library::send_ask(*b.requests, Question{"Second?", "", "Yes"});
  b.app.run_until_idle();
  EXPECT_FALSE(asked(runtime, std::move(first)));
  b.window->click("0");
  b.app.run_until_idle();
  EXPECT_TRUE(asked(runtime, std::move(second)));
}

TEST(ServeRequests, AClosedChannelOrAGoneApplicationReadsNo) {
  rt::Runtime runtime = rt::Runtime::create(1);
  std::optional<rt::ChannelSender<UiRequest>> sender;
  {
    // Only the sender is moved out; the receiver dies with `channel` at the end of the block, so
    // the later send fails.
    auto channel = rt::make_channel<UiRequest>();
    sender.emplace(std::move(channel.sender));
  }
  auto unsent = library::send_ask(*sender, Question{"q", "", "Yes"});
  EXPECT_FALSE(unsent.sent);
  EXPECT_FALSE(asked(runtime, std::move(unsent)));

  std::optional<PendingAnswer> pending;
  {
    Bridges b;
    // The application is not run after this send, so the question goes out of existence
    // unanswered, although sending it succeeded.
    pending = library::send_ask(*b.requests, Question{"q", "", "Yes"});
    ASSERT_TRUE(pending->sent);
  }
  EXPECT_FALSE(asked(runtime, std::move(*pending)));
}

TEST(WatchShowRequests, AMinimisedWindowComesBackRaised) {
  Bridges b;
  b.window->minimize();
  b.show->send({});
  b.app.run_until_idle();
  EXPECT_FALSE(b.window->is_minimized());
  EXPECT_TRUE(b.window->is_active());
  // Two more requests for a window already showing must not open another one.
  b.show->send({});
  b.show->send({});
  b.app.run_until_idle();
  EXPECT_EQ(b.app.windows().size(), 1u);
}

}  // namespace
}  // namespace orvane_launcher::ui
