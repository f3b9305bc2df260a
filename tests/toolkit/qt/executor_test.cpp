#include <gtest/gtest.h>

#include <thread>

#include <QElapsedTimer>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/toolkit/qt/qt_support.hpp"
#include "toolkit/executor.hpp"

using namespace std::chrono_literals;

namespace {

toolkit::Task<void> sleep_then(std::chrono::milliseconds d, bool& done, std::thread::id& thread) {
  co_await toolkit::sleep_for(d);
  thread = std::this_thread::get_id();
  done = true;
}

TEST(QtExecutor, SleepsOnQTimerAndResumesOnTheUiThread) {
  bool done = false;
  std::thread::id thread;
  QElapsedTimer timer;
  timer.start();
  qt_test::app().spawn(sleep_then(40ms, done, thread));
  ASSERT_TRUE(qt_test::app().process_until([&] { return done; }, 5000));
  EXPECT_GE(timer.elapsed(), 39);
  EXPECT_EQ(thread, std::this_thread::get_id());
}

toolkit::Task<void> drain(platform::runtime::ChannelReceiver<int> receiver, std::vector<int>& got, bool& closed) {
  while (auto v = co_await receiver.receive()) got.push_back(*v);
  closed = true;
}

platform::runtime::Task<int> on_the_runtime() { co_return 7; }

toolkit::Task<void> join_runtime(platform::runtime::Handle handle, int& out) {
  auto result = co_await handle.spawn(on_the_runtime(), "seven").join();
  out = result ? *result : -1;
}

TEST(QtExecutor, ChannelsAndRuntimeJoinsWakeTheLoop) {
  auto channel = platform::runtime::make_channel<int>();
  std::vector<int> got;
  bool closed = false;
  qt_test::app().spawn(drain(std::move(channel.receiver), got, closed));
  std::thread([s = std::move(channel.sender)]() mutable {
    for (int i = 0; i < 100; ++i) s.send(i);
  }).join();
  ASSERT_TRUE(qt_test::app().process_until([&] { return closed; }, 5000));
  EXPECT_EQ(got.size(), 100u);

  auto runtime = platform::runtime::Runtime::create(2);
  int out = 0;
  qt_test::app().spawn(join_runtime(runtime.handle(), out));
  ASSERT_TRUE(qt_test::app().process_until([&] { return out != 0; }, 5000));
  EXPECT_EQ(out, 7);
}

TEST(QtClipboard, PlainTextRoundTrip) {
  auto& clipboard = qt_test::app().clipboard();
  clipboard.write_text("a\xC3\xB1" "b");
  qt_test::spin(10);
  auto text = clipboard.read_text();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "a\xC3\xB1" "b");
}

}  // namespace
