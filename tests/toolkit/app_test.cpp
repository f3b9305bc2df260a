/*
 * Runs the toolkit's application object, UI executor, prompts and view notification against a
 * headless platform. Tests share no state: whatever they need is built inside them. Time moves
 * only when a test calls advance on the manual scheduler, and native effects such as a quit are
 * read back from the headless record. The coroutines declared beside the tests serve as tasks and
 * report through references to a test's locals, so a task may not resume once those locals are
 * gone.
 */
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/programming_error.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/time.hpp"
#include "tests/toolkit/fixture.hpp"
#include "toolkit/executor.hpp"

using namespace toolkit;
using namespace std::chrono_literals;

namespace {

// Globals are looked up by type, so this type is itself the key; `value` shows that the object set
// is the one that comes back.
struct Record {
  int value = 0;
};

std::shared_ptr<View> empty_view() {
  return std::make_shared<toolkit_test::LambdaView>([](Window&) { return div().size_full(); });
}

// The title is the one thing that varies, so that a test can tell its windows apart by it.
WindowOptions options(std::string title = "w") {
  WindowOptions o;
  o.bounds = {0, 0, 400, 300};
  o.title = std::move(title);
  return o;
}

// The two lookups differ on a type that was not set: try_global answers null, global throws.
// Setting a Record leaves the int lookup null.
TEST(App, OneTypedGlobal) {
  HeadlessApp app;
  EXPECT_EQ(app.try_global<Record>(), nullptr);
  EXPECT_THROW(app.global<Record>(), platform::ProgrammingError);
  app.set_global(std::make_shared<Record>(Record{7}));
  EXPECT_EQ(app.global<Record>().value, 7);
  EXPECT_EQ(app.try_global<int>(), nullptr);
  // A second object of the same type is refused rather than replacing the first, so a reference
  // taken earlier cannot be swapped out unnoticed.
  EXPECT_THROW(app.set_global(std::make_shared<Record>()), platform::ProgrammingError);
}

// The closed hook runs inside close(): the counts are read right after it, with no scheduler run
// between.
TEST(App, WindowsInOpeningOrderAndClosedHooks) {
  HeadlessApp app;
  int closed = 0;
  app.on_window_closed([&](App& a) {
    ++closed;
    // The list must already lack the closing window here. Closing the first of two leaves one and
    // no quit; closing the second leaves none and quits. Were the closing window still listed, the
    // last one would never lead to a quit.
    if (a.windows().empty()) a.quit();
  });
  bool quit_hook = false;
  app.on_quit([&](App&) { quit_hook = true; });
  auto first = *app.open_window(options("first"), [](Window&) { return empty_view(); });
  auto second = *app.open_window(options("second"), [](Window&) { return empty_view(); });
  ASSERT_EQ(app.windows().size(), 2u);
  EXPECT_EQ(app.windows()[0]->title(), "first");
  EXPECT_EQ(app.windows()[1]->title(), "second");
  first->close();
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(app.headless().quit_called);
  // The pointer held by the test still answers after the window has closed.
  EXPECT_FALSE(first->is_open());
  ASSERT_EQ(app.windows().size(), 1u);
  second->close();
  EXPECT_EQ(closed, 2);
  EXPECT_TRUE(app.headless().quit_called);
  EXPECT_TRUE(quit_hook);
}

// The hook opens a window only when there is none, so the second reopen finds the first one's
// window and returns before counting.
TEST(App, ReopenHook) {
  HeadlessApp app;
  int opened = 0;
  app.on_reopen([&](App& a) {
    if (!a.windows().empty()) return;
    ++opened;
    (void)a.open_window(options(), [](Window&) { return empty_view(); });
  });
  app.reopen();
  EXPECT_EQ(opened, 1);
  app.reopen();
  EXPECT_EQ(opened, 1);
  // The hook dropped the window it got back, so the application itself keeps its open windows.
  EXPECT_EQ(app.windows().size(), 1u);
}

// A failed open comes back as an error value, not an exception, and leaves no window in the list.
TEST(App, OpenFailureIsTheFrameworksText) {
  HeadlessApp app;
  app.headless().fail_next_open = "no display";
  auto opened = app.open_window(options(), [](Window&) { return empty_view(); });
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "no display");
  EXPECT_TRUE(app.windows().empty());
}

TEST(App, RootIsBuiltInsideTheOpeningCallOnTheNewWindow) {
  HeadlessApp app;
  Window* seen = nullptr;
  auto window = *app.open_window(options("t"), [&](Window& w) {
    // Set while open_window is still running. If the builder were put off until later, `seen`
    // would still be null at the comparison below.
    seen = &w;
    return empty_view();
  });
  EXPECT_EQ(seen, window.get());
  EXPECT_TRUE(window->root_view());
  EXPECT_TRUE(window->is_active()) << "focused when created";
}

// The observer's answer decides whether it stays. Calls 1 and 2 answer true (1 < 3, 2 < 3), call 3
// answers false (3 < 3) and ends the observation, so the fourth change is not recorded.
TEST(App, ActivationObserversStayUntilTheyAnswerFalse) {
  HeadlessApp app;
  auto window = *app.open_window(options(), [](Window&) { return empty_view(); });
  int calls = 0;
  std::vector<bool> seen;
  window->observe_activation([&](Window& w) {
    seen.push_back(w.is_active());
    return ++calls < 3;
  });
  auto* native = headless_window(*window);
  // A new window is already active, so the sequence starts with false to make each call a real
  // change.
  native->set_active(false);
  native->set_active(true);
  native->set_active(false);
  native->set_active(true);
  EXPECT_EQ(seen, (std::vector<bool>{false, true, false}));
}

// A ProgrammingError does two things: it asks the platform to quit, and it still reaches the
// caller of run.
TEST(App, ProgrammingErrorInACallbackQuitsAndRethrows) {
  HeadlessApp app;
  EXPECT_THROW(app.run([](App&) { throw platform::ProgrammingError("a written timestamp reads back"); }),
               platform::ProgrammingError);
  EXPECT_TRUE(app.headless().quit_called);
}

// guard reports the exception by answering false. Nothing reaches the caller and no quit is asked
// for, unlike with a ProgrammingError.
TEST(App, OtherExceptionsInACallbackAreLoggedAndTheLoopGoesOn) {
  HeadlessApp app;
  EXPECT_FALSE(app.guard([] { throw std::runtime_error("boom"); }));
  EXPECT_FALSE(app.headless().quit_called);
}

// ---- The UI executor ----------------------------------------------------------------------

Task<void> count_after_sleep(int& counter) {
  // The increment runs on the resume, so the referenced counter has to stay alive until the sleep
  // is over.
  co_await toolkit::sleep_for(100ms);
  ++counter;
}

// run_until_idle takes the task as far as its sleep without moving the clock, hence the one
// pending timer. Advances add up: 99 ms is one short of the 100 ms, and the next 1 ms resumes the
// task before advance returns.
TEST(UiExecutor, TasksRunOnlyWhenTheSchedulerRuns) {
  HeadlessApp app;
  int counter = 0;
  app.spawn(count_after_sleep(counter));
  EXPECT_EQ(counter, 0);
  app.manual().run_until_idle();
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(app.manual().pending_timers(), 1u);
  app.manual().advance(99ms);
  EXPECT_EQ(counter, 0);
  app.manual().advance(1ms);
  EXPECT_EQ(counter, 1);
}

// The sleep keeps the result from being ready early, so the joining task really has to wait for
// it.
Task<int> forty_two() {
  co_await toolkit::sleep_for(10ms);
  co_return 42;
}

// The handle is taken by value so that the coroutine frame owns it across the wait. A join without
// a result writes -1, which cannot be mistaken for the expected 42.
Task<void> await_join(platform::runtime::JoinHandle<int> handle, int& out) {
  auto result = co_await handle.join();
  out = result ? *result : -1;
}

TEST(UiExecutor, JoinHandlesResumeOnTheUiThread) {
  HeadlessApp app;
  int out = 0;
  auto handle = toolkit::spawn(app.executor(), forty_two());
  app.spawn(await_join(std::move(handle), out));
  // One advance carries the whole chain: the sleep ends, 42 is returned, and the waiting task
  // writes `out` before the call comes back.
  app.manual().advance(10ms);
  EXPECT_EQ(out, 42);
}

// The loop goes on while there is a value, whatever the number is, and ends when receive yields
// none.
Task<void> drain(platform::runtime::ChannelReceiver<int> receiver, std::vector<int>& got) {
  while (auto value = co_await receiver.receive()) got.push_back(*value);
}

TEST(UiExecutor, ChannelsFromAnotherThreadWakeTheUiTask) {
  HeadlessApp app;
  auto channel = platform::runtime::make_channel<int>();
  std::vector<int> got;
  app.spawn(drain(std::move(channel.receiver), got));
  // Parks the task on the empty channel first, so that the sends have a waiting receiver to wake.
  app.manual().run_until_idle();
  std::thread sender([s = std::move(channel.sender)]() mutable {
    s.send(1);
    s.send(2);
  });
  // Joining before the scheduler runs again puts both sends in the past, which makes the result
  // certain. The vector is filled by the thread that runs the scheduler, so it needs no lock.
  sender.join();
  app.manual().run_until_idle();
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

Task<void> lose_race(bool& cancelled) {
  try {
    co_await platform::runtime::first_of(toolkit::sleep_for(1h), toolkit::sleep_for(5ms));
  } catch (...) {
  }
  // Reached whether the race returned or threw: the flag says that the wait ended, not which side
  // won.
  cancelled = true;
}

TEST(UiExecutor, ALosingSleepIsCancelled) {
  HeadlessApp app;
  bool done = false;
  app.spawn(lose_race(done));
  app.manual().advance(5ms);
  EXPECT_TRUE(done);
  // The 5 ms sleep has won. A one-hour timer left behind by the loser would still be counted here.
  EXPECT_EQ(app.manual().pending_timers(), 0u);
}

// The sleep comes first so that the throw happens when the scheduler resumes the task, not around
// the spawn.
Task<void> throws_programming_error() {
  co_await toolkit::sleep_for(1ms);
  throw platform::ProgrammingError("the shipped catalog compiles");
}

TEST(UiExecutor, AProgrammingErrorInAUiTaskQuitsTheApplication) {
  HeadlessApp app;
  app.spawn(throws_programming_error());
  app.manual().advance(1ms);
  // advance returns normally: no caller awaits this task, so the error is kept in failure()
  // instead.
  EXPECT_TRUE(app.headless().quit_called);
  ASSERT_TRUE(app.failure());
}

// Each task only keeps `held` in its frame, so its owner is freed with the frame.
Task<void> receive_holding([[maybe_unused]] std::shared_ptr<int> held, platform::runtime::ChannelReceiver<int> receiver) {
  co_await receiver.receive();
}

Task<void> sleep_holding([[maybe_unused]] std::shared_ptr<int> held) { co_await toolkit::sleep_for(1h); }

// The result only gives the join handle its type; the test never lets the hour pass.
Task<int> sleep_then_answer([[maybe_unused]] std::shared_ptr<int> held) {
  co_await toolkit::sleep_for(1h);
  co_return 1;
}

Task<void> join_holding([[maybe_unused]] std::shared_ptr<int> held, platform::runtime::JoinHandle<int> handle) {
  co_await handle.join();
}

// One frame waits on two things here, a channel and a timer, and both have to let go of it.
Task<void> race_holding([[maybe_unused]] std::shared_ptr<int> held, platform::runtime::ChannelReceiver<int> receiver) {
  co_await platform::runtime::first_of(receiver.receive(), toolkit::sleep_for(1h));
}

// A UI task parked on a channel, a timer, another task or a race when the application goes is
// freed with what it holds, though the channel's sender is still alive.
TEST(UiExecutor, TasksParkedWhenTheApplicationGoesAreFreed) {
  // Declared outside the inner block so that the senders outlive the application. Senders that
  // went first would end the waits, and the frames could finish by themselves.
  auto channel = platform::runtime::make_channel<int>();
  auto racing = platform::runtime::make_channel<int>();
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watched = held;
  {
    HeadlessApp app;
    app.spawn(receive_holding(held, std::move(channel.receiver)));
    app.spawn(sleep_holding(held));
    app.spawn(join_holding(held, toolkit::spawn(app.executor(), sleep_then_answer(held))));
    app.spawn(race_holding(held, std::move(racing.receiver)));
    // From here on only the coroutine frames own the integer: the four tasks spawned on the
    // application and the sleeping task that one of them joins.
    held.reset();
    app.manual().run_until_idle();
    // Shows that the parked tasks still hold it, so the expiry after the block comes from the
    // application's end.
    ASSERT_FALSE(watched.expired());
  }
  EXPECT_TRUE(watched.expired());
}

Task<void> sleep_off_the_ui() { co_await toolkit::sleep_for(1ms); }

// Off the UI executor the sleep fails, and block_on hands that back as an error with a reason.
// Only the words "UI executor" are matched, so the rest of the message may change.
TEST(UiExecutor, SleepOnlyOnTheUiExecutor) {
  auto runtime = platform::runtime::Runtime::create(2);
  auto result = runtime.block_on(sleep_off_the_ui());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().reason.find("UI executor"), std::string::npos);
}

// ---- Prompts -------------------------------------------------------------------------------

class AnswerView : public PromptView {
 public:
  // render tracks this same handle on "card", so a focused prompt shows up as the focused id
  // "card".
  FocusHandle prompt_focus_handle() const override { return focus; }
  Element render(Window&) override {
    // The handlers take a weak pointer, because a strong one would let the element tree keep its
    // own view alive. shared_from_this needs the view to be owned by a shared_ptr, as make_shared
    // does in the builders.
    auto weak = std::weak_ptr<AnswerView>(std::static_pointer_cast<AnswerView>(shared_from_this()));
    return div().absolute().inset(px(0)).child(
        div().id("card").track_focus(focus).h(px(50)).on_key_down([weak](const KeyDownEvent& e, EventContext&) {
          if (auto self = weak.lock(); self && e.keystroke.key == "enter") self->emit(PromptResponse{0});
        }).child(div().id(std::int64_t{1}).h(px(20)).on_click([weak](const ClickEvent&, Window&) {
          // A click answers 1 where enter answers 0, so a test can tell the two routes apart. The
          // integer id is found by the text "1".
          if (auto self = weak.lock()) self->emit(PromptResponse{1});
        })));
  }
  FocusHandle focus;
};

TEST(Prompt, BuilderSlotAnswerAndFocusReturn) {
  toolkit_test::Harness h([&](Window&) { return div().id("root").size_full().child(div().id("b").h(px(10)).tab_stop()); });
  int built = 0;
  h.app.set_prompt_builder([&](const PromptRequest& request, Window&, App&) -> std::shared_ptr<PromptView> {
    ++built;
    EXPECT_EQ(request.message, "Sign out of the launcher?");
    return std::make_shared<AnswerView>();
  });
  // Something has to hold the focus before the prompt opens, or there would be nothing to give
  // back at the end.
  h.window->focus_next();
  h.window->draw();
  ASSERT_EQ(h.window->focused_id(), "b");
  auto answer = h.window->prompt(PromptLevel::info, "Sign out of the launcher?", std::nullopt,
                                 {{"Sign out", PromptAnswer::Kind::confirm}, {"Cancel", PromptAnswer::Kind::cancel}});
  h.window->draw();
  EXPECT_EQ(built, 1);
  EXPECT_EQ(h.window->focused_id(), "card");
  // "b" lies beneath the prompt, and "card" tracks a handle that was not made a tab stop, so the
  // order is empty.
  EXPECT_EQ(h.window->tab_order(), std::vector<std::string>{}) << "only the prompt's stops";
  h.press("enter");
  auto got = answer.try_receive();
  // Two levels: the outer value says that the prompt has ended, the inner one whether it ended
  // with an answer's index.
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, 0u);
  EXPECT_FALSE(h.window->has_prompt());
  h.app.run_until_idle();
  EXPECT_EQ(h.window->focused_id(), "b");
}

// A render beneath the prompt (as the library's does on signing in), a task, or a blur asks
// for the focus while the prompt shows: the prompt keeps the keys, and the request is the
// focus it gives back.
TEST(Prompt, AFocusRequestFromBeneathWaitsForThePromptToClose) {
  // A request uses either the handle or the flag, depending on its route. An empty `restored`
  // means that no element has the focus afterwards.
  struct Case {
    const char* name;
    std::function<void(toolkit_test::Harness&, FocusHandle&, bool& grab)> request;
    std::optional<std::string> restored;
  } cases[] = {
      {"a render beneath", [](toolkit_test::Harness& h, FocusHandle&, bool& grab) { grab = true; h.window->refresh(); }, "later"},
      {"a task", [](toolkit_test::Harness& h, FocusHandle& later, bool&) { h.window->focus(later); }, "later"},
      {"a blur", [](toolkit_test::Harness& h, FocusHandle&, bool&) { h.window->blur(); }, std::nullopt},
  };
  for (auto& c : cases) {
    // The handle and the flag are declared before the harness because its render closure refers to
    // both; they are destroyed after it.
    FocusHandle later;
    bool grab = false;
    toolkit_test::Harness h([&](Window& window) {
      // The flag stays set, so the request is repeated whenever this view renders.
      if (grab) later.focus(window);
      return div().id("root").size_full().child(div().id("b").h(px(10)).tab_stop()).child(
          div().id("later").h(px(10)).track_focus(later));
    });
    h.app.set_prompt_builder([](const PromptRequest&, Window&, App&) { return std::make_shared<AnswerView>(); });
    h.window->focus_next();
    h.window->draw();
    ASSERT_EQ(h.window->focused_id(), "b") << c.name;
    auto answer = h.window->prompt(PromptLevel::info, "q", std::nullopt, {{"OK", PromptAnswer::Kind::confirm}});
    h.window->draw();
    c.request(h, later, grab);
    h.window->draw();
    EXPECT_EQ(h.window->focused_id(), "card") << c.name;
    h.press("enter");
    auto got = answer.try_receive();
    ASSERT_TRUE(got && *got) << c.name << ": the key went to the prompt";
    h.app.run_until_idle();
    h.window->draw();
    // The blur case ends with no focus rather than "b": the latest request replaces the focus
    // remembered when the prompt opened.
    EXPECT_EQ(h.window->focused_id(), c.restored) << c.name;
  }
}

TEST(Prompt, AReplacedPromptEndsUnanswered) {
  toolkit_test::Harness h([&](Window&) { return div().size_full(); });
  h.app.set_prompt_builder([](const PromptRequest&, Window&, App&) { return std::make_shared<AnswerView>(); });
  auto first = h.window->prompt(PromptLevel::info, "one", std::nullopt, {{"OK", PromptAnswer::Kind::confirm}});
  auto second = h.window->prompt(PromptLevel::info, "two", std::nullopt, {{"OK", PromptAnswer::Kind::confirm}});
  // Opening the second prompt ended the first at once; no draw or scheduler run is needed before
  // its receiver has the result.
  auto got = first.try_receive();
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got) << "closed without an index";
  h.window->click("1");
  got = second.try_receive();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, 1u);
}

// An empty inner value keeps a closed window apart from a chosen "No", which would give index 1.
TEST(Prompt, ClosingTheWindowEndsThePromptUnanswered) {
  toolkit_test::Harness h([&](Window&) { return div().size_full(); });
  auto answer = h.window->prompt(PromptLevel::warning, "q", std::string("d"),
                                 {{"Yes", PromptAnswer::Kind::confirm}, {"No", PromptAnswer::Kind::cancel}});
  h.window->draw();
  h.window->close();
  auto got = answer.try_receive();
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
}

// No builder is set, so the built-in prompt handles the key: escape gives 1, the index of the
// cancel answer.
TEST(Prompt, TheDefaultPromptAnswersByKeys) {
  toolkit_test::Harness h([&](Window&) { return div().size_full(); });
  auto answer = h.window->prompt(PromptLevel::info, "q", std::nullopt,
                                 {{"Yes", PromptAnswer::Kind::confirm}, {"No", PromptAnswer::Kind::cancel}});
  h.window->draw();
  h.press("escape");
  auto got = answer.try_receive();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, 1u);
}

// The counted view is nested inside the window's root view. Its render count goes 1, 1, 2: a draw
// reuses the earlier result until notify on the nested view marks it as changed.
TEST(Views, NotifyRedrawsEveryWindowThatDrewTheView) {
  HeadlessApp app;
  int renders = 0;
  auto shared = std::make_shared<toolkit_test::LambdaView>([&](Window&) {
    ++renders;
    return div().size_full();
  });
  auto a = *app.open_window(options(), [&](Window&) {
    return std::make_shared<toolkit_test::LambdaView>([&](Window&) { return div().size_full().child(view(shared)); });
  });
  a->draw();
  EXPECT_EQ(renders, 1);
  a->draw();
  EXPECT_EQ(renders, 1) << "nothing changed";
  shared->notify();
  a->draw();
  EXPECT_EQ(renders, 2);
}

TEST(Views, EventEmitterSubscriptions) {
  EventEmitter<int> emitter;
  std::vector<int> got;
  auto sub = emitter.subscribe([&](const int& v) { got.push_back(v); });
  emitter.emit(1);
  // Dropping the subscription ends it, so the 2 reaches nobody and the subscriber count is back to
  // 0.
  sub.reset();
  emitter.emit(2);
  EXPECT_EQ(got, std::vector<int>{1});
  EXPECT_EQ(emitter.subscriber_count(), 0u);
}

}  // namespace
