#pragma once

#include <memory>
#include <string>
#include <vector>

#include "toolkit/app.hpp"
#include "toolkit/executor.hpp"
#include "toolkit/input.hpp"
#include "toolkit/platform_window.hpp"
#include "toolkit/text.hpp"

namespace toolkit {

// A platform without a display, for tests without Qt: fixed-advance text, a manual
// scheduler with a virtual clock, an in-memory clipboard, windows that only record.
class HeadlessPlatform final : public Platform {
 public:
  HeadlessPlatform();

  tl::expected<std::unique_ptr<PlatformWindow>, std::string> open_window(Window& window,
                                                                         const WindowOptions& options) override;
  TextSystem& text_system() override { return text; }
  UiScheduler& scheduler() override { return scheduler_; }
  Clipboard& clipboard() override { return clipboard_; }
  std::shared_ptr<const ImageDecoder> image_decoder() override { return nullptr; }
  Rect primary_display() const override { return display; }
  void quit() override;
  void activate(bool ignoring_other_apps) override;
  tl::expected<void, std::string> open_url(const std::string& url) override {
    opened_urls.push_back(url);
    return {};
  }

  ManualScheduler& manual() { return scheduler_; }

  FixedAdvanceTextSystem text;
  Rect display{0, 0, 1280, 1024};
  std::vector<std::string> opened_urls;
  int activations = 0;
  bool quit_called = false;
  std::string fail_next_open;  // when set, the next open_window fails with this text
  std::function<void()> on_quit;

 private:
  ManualScheduler scheduler_;
  MemoryClipboard clipboard_;
};

// A headless window's record of what the toolkit asked of it.
class HeadlessWindow final : public PlatformWindow {
 public:
  HeadlessWindow(Window& window, const WindowOptions& options) : window_(window), bounds_(options.bounds),
                                                                  minimum_(options.minimum_size) {}
  void show(bool focus) override;
  void set_title(const std::string& title) override { title_ = title; }
  Rect bounds() const override { return bounds_; }
  Size minimum_size() const override { return minimum_; }
  bool is_active() const override { return active_; }
  bool is_minimized() const override { return minimized_; }
  void activate() override;
  void minimize() override;
  void close() override;
  void request_redraw() override { ++redraw_requests; }
  void set_cursor(Cursor cursor) override { this->cursor = cursor; }
  void input_handler_changed() override { ++input_handler_changes; }
  void commit_input_method() override { ++input_method_commits; }
  void reset_input_method() override { ++input_method_resets; }
  float scale_factor() const override { return 1; }

  // Tests drive these.
  void set_active(bool active);
  void resize(Size size);

  int redraw_requests = 0;
  int input_handler_changes = 0;
  int input_method_commits = 0;
  int input_method_resets = 0;
  Cursor cursor = Cursor::arrow;
  std::string title() const { return title_; }

 private:
  Window& window_;
  Rect bounds_;
  Size minimum_;
  std::string title_;
  bool active_ = false;
  bool minimized_ = false;
  bool shown_ = false;
};

// An App over a HeadlessPlatform, which it owns.
class HeadlessApp final : public App {
 public:
  HeadlessApp();
  ~HeadlessApp() override;
  HeadlessPlatform& headless() { return *headless_; }
  ManualScheduler& manual() { return headless_->manual(); }
  // Runs `start` as the loop's first turn would, then everything posted.
  void run(const std::function<void(App&)>& start);
  // Draws every window that needs it (a frame), then runs posted work.
  void run_until_idle();

 private:
  explicit HeadlessApp(std::unique_ptr<HeadlessPlatform> platform);
  std::unique_ptr<HeadlessPlatform> headless_;
};

HeadlessWindow* headless_window(Window& window);

}  // namespace toolkit
