/*
 * Creates the library window and its root view, and starts the refreshes that follow each
 * activation. The view takes its services from the app's Shared global, which must be set before
 * open_library_window runs. The remembered game is read while the view is built, so the first
 * render already knows it.
 */
#include "launcher/ui/library_view/library_view.hpp"

#include <utility>

#include "core/base/files.hpp"
#include "launcher/ui/update_prompt.hpp"
#include "platform/log/log.hpp"
#include "platform/unicode/unicode.hpp"

namespace orvane_launcher::ui {

namespace {

// A game id is short; a file far larger than any id is no wish of ours.
constexpr std::size_t kSelectedGameLimit = 64 * 1024;

toolkit::WindowOptions library_window_options(const toolkit::App& app) {
  toolkit::WindowOptions options;
  options.bounds = app.centered({1180, 740});
  options.minimum_size = {900, 600};
  options.title = "Orvane Launcher";
  options.show = true;
  options.focus = true;
  return options;
}

}  // namespace

LibraryView::LibraryView(const Shared& shared)
    : runtime(shared.runtime),
      font(shared.font),
      data_dir(shared.data_dir),
      library(shared.library),
      account(shared.account),
      update(shared.update),
      selected(read_selected_game(shared.data_dir)) {}

LibraryView::~LibraryView() = default;

bool LibraryView::refresh(const toolkit::WeakView<LibraryView>& view, bool active) {
  auto strong = view.lock();
  if (!strong) return false;
  // Losing activation starts nothing, but returns true to keep the observer for the next time.
  if (!active) return true;
  // The library is a parameter and not a capture: a coroutine keeps its parameters in its own
  // frame, while captures would end with the temporary lambda. The account task below does the
  // same.
  strong->runtime.spawn_detached(
      [](std::shared_ptr<library::Library> library) -> platform::runtime::Task<void> {
        library->refresh_if_stale();
        co_return;
      }(strong->library),
      "catalog refresh if stale");
  // A task of its own, so neither refresh waits for the other.
  strong->runtime.spawn_detached(
      [](std::shared_ptr<account::AccountState> account) -> platform::runtime::Task<void> {
        co_await account->refresh_discovery();
      }(strong->account),
      "discovery refresh");
  return true;
}

std::optional<std::string> read_selected_game(const std::filesystem::path& data_dir) {
  auto content = launcher_core::read_small_file(data_dir / "selected-game", kSelectedGameLimit);
  // The text is later compared with game ids, so content that is not UTF-8 counts as no selection.
  if (!content || !platform::unicode::is_valid_utf8(*content)) return std::nullopt;
  return std::move(*content);
}

void open_library_window(toolkit::App& app) {
  auto opened = app.open_window(library_window_options(app), [&app](toolkit::Window& window) {
    auto view = std::make_shared<LibraryView>(app.global<Shared>());
    // The observer gets a weak view, so it does not keep the view alive.
    window.observe_activation([weak = toolkit::weak(view)](toolkit::Window& w) {
      return LibraryView::refresh(weak, w.is_active());
    });
    window.focus(view->focus_handle);
    return view;
  });
  // Without a window the update prompt is skipped too.
  if (!opened) {
    platform::log::get("orvane_launcher::ui")->error("opening the window: {}", opened.error());
    return;
  }
  show_update_ready(app);
}

}  // namespace orvane_launcher::ui
