#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include <tl/expected.hpp>

#include "platform/programming_error.hpp"
#include "toolkit/assets.hpp"
#include "toolkit/executor.hpp"
#include "toolkit/keymap.hpp"
#include "toolkit/platform_window.hpp"
#include "toolkit/prompt.hpp"
#include "toolkit/view.hpp"
#include "toolkit/window.hpp"

namespace toolkit {

class App;

// A handle on the application for tasks that outlive a call: nothing once it is gone.
class AsyncApp {
 public:
  AsyncApp() = default;
  explicit AsyncApp(std::weak_ptr<App*> app) : app_(std::move(app)) {}
  // Runs `f` with the application; false (and nothing run) when it no longer exists.
  bool with(const std::function<void(App&)>& f) const;
  bool alive() const { return !app_.expired(); }

 private:
  std::weak_ptr<App*> app_;
};

// The application core, without Qt: one typed global record, the keymap, the hooks
// (window closed, quit, reopen), the prompt builder, the asset source, the windows in
// opening order, the UI executor. toolkit::Application (toolkit/qt) runs it over
// QGuiApplication; HeadlessApp (toolkit/headless.hpp) runs it in tests.
class App {
 public:
  explicit App(Platform& platform);
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The one global record: installed once (a second install is a ProgrammingError).
  template <class T>
  void set_global(std::shared_ptr<T> value) {
    if (global_) throw platform::ProgrammingError("the application's global record is installed once");
    global_ = std::move(value);
    global_type_ = typeid(T);
  }
  template <class T>
  T* try_global() const {
    if (!global_ || global_type_ != typeid(T)) return nullptr;
    return static_cast<T*>(global_.get());
  }
  template <class T>
  T& global() const {
    T* value = try_global<T>();
    if (!value) throw platform::ProgrammingError("the application's global record is installed");
    return *value;
  }

  Keymap& keymap() { return keymap_; }
  const Keymap& keymap() const { return keymap_; }

  // Hooks, kept for the life of the application and run in the order they were added.
  void on_window_closed(std::function<void(App&)> hook) { window_closed_hooks_.push_back(std::move(hook)); }
  void on_quit(std::function<void(App&)> hook) { quit_hooks_.push_back(std::move(hook)); }
  void on_reopen(std::function<void(App&)> hook) { reopen_hooks_.push_back(std::move(hook)); }
  // Raises the reopen event. No desktop raises it on Linux: tests do.
  void reopen();

  void set_prompt_builder(PromptBuilder builder) { prompt_builder_ = std::move(builder); }
  const PromptBuilder& prompt_builder() const { return prompt_builder_; }
  void set_asset_source(std::shared_ptr<const AssetSource> source) { assets_ = std::move(source); }
  const AssetSource* assets() const { return assets_.get(); }

  // Opens a window and builds its root view inside the call, on the new window, before it
  // shows. The error is the platform's text.
  using RootBuilder = std::function<std::shared_ptr<View>(Window&)>;
  tl::expected<std::shared_ptr<Window>, std::string> open_window(const WindowOptions& options,
                                                                 const RootBuilder& build_root);
  // The open windows, in opening order.
  const std::vector<std::shared_ptr<Window>>& windows() const { return windows_; }
  // `size` centred on the primary display's available area.
  Rect centered(Size size) const;

  void quit();
  bool quitting() const { return quit_requested_; }
  void activate(bool ignoring_other_apps) { platform_.activate(ignoring_other_apps); }
  tl::expected<void, std::string> open_url(const std::string& url) { return platform_.open_url(url); }

  Clipboard& clipboard() { return platform_.clipboard(); }
  TextSystem& text_system() { return platform_.text_system(); }
  std::shared_ptr<const ImageDecoder> image_decoder() { return platform_.image_decoder(); }
  UiExecutor executor() { return UiExecutor(platform_.scheduler()); }
  UiScheduler& scheduler() { return platform_.scheduler(); }
  Platform& platform() { return platform_; }
  AsyncApp async() const { return AsyncApp(self_); }

  void spawn(Task<void> task, std::string name = "ui task") {
    toolkit::spawn_detached(executor(), std::move(task), std::move(name));
  }

  // Runs a callback from the platform: a ProgrammingError quits the loop and is kept for
  // run() to rethrow; any other exception is logged. Nothing crosses into the platform.
  bool guard(const std::function<void()>& callback) noexcept;
  void fail(std::exception_ptr error);
  std::exception_ptr failure() const { return failure_; }

  // The platform's reports.
  void window_closed(Window& window);
  void run_quit_hooks();

 protected:
  Platform& platform_;

 private:
  std::shared_ptr<App*> self_;
  std::shared_ptr<void> global_;
  std::type_index global_type_ = typeid(void);
  Keymap keymap_;
  std::vector<std::function<void(App&)>> window_closed_hooks_, quit_hooks_, reopen_hooks_;
  PromptBuilder prompt_builder_;
  std::shared_ptr<const AssetSource> assets_;
  std::vector<std::shared_ptr<Window>> windows_;
  std::uint64_t next_window_id_ = 1;
  bool quit_requested_ = false;
  bool quit_hooks_ran_ = false;
  std::exception_ptr failure_;
};

}  // namespace toolkit
