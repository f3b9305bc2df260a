#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "launcher/library/library.hpp"
#include "launcher/ui/shared.hpp"
#include "platform/runtime/async_lock.hpp"
#include "platform/runtime/one_shot.hpp"
#include "platform/runtime/runtime.hpp"
#include "toolkit/app.hpp"
#include "toolkit/canvas.hpp"
#include "toolkit/handles.hpp"
#include "toolkit/view.hpp"
#include "toolkit/window.hpp"

namespace orvane_launcher::account_ui {
class AccountPanel;
}

namespace orvane_launcher::ui {

// The main window's root view and the library window's state. Its render switches between
// the account panel (nobody signed in) and the library; every field is read and changed on
// the UI thread only.
class LibraryView final : public toolkit::View {
 public:
  explicit LibraryView(const Shared& shared);
  ~LibraryView() override;

  toolkit::Element render(toolkit::Window& window) override;

  // The window-activation observer: on activation, a catalog refresh unless the last one is
  // recent and a discovery refresh, both detached on the runtime. False once the view is
  // gone, so the observer is removed.
  static bool refresh(const toolkit::WeakView<LibraryView>& view, bool active);

  // ---- Root: header, sign-in switch, navigation ----
  // Moves the selection by `step` (no wrap-around), remembers it and scrolls it into view.
  void select(int step);
  void select_previous() { select(-1); }
  void select_next() { select(+1); }
  // Tab order movement; shows the focus rings.
  void focus_next(toolkit::Window& window);
  void focus_previous(toolkit::Window& window);
  void hide_focus_rings();
  static void minimize(toolkit::Window& window);
  static void close_window(toolkit::Window& window);
  // Selects the game and writes its id as the whole of `selected-game` (a failed write is
  // ignored), then re-renders.
  void remember_selection(const std::string& game);
  // The shelf card's click.
  static void select_game(const toolkit::WeakView<LibraryView>& view, const std::string& game);
  void confirm_sign_out(toolkit::Window& window);
  // Signs out only on the first answer ("Sign out").
  static toolkit::Task<void> sign_out(platform::runtime::OneShotReceiver<std::size_t> answer,
                                      std::shared_ptr<account::AccountState> account,
                                      platform::runtime::Handle runtime, toolkit::WeakView<LibraryView> view);
  void restart_clicked(toolkit::Window& window);

  // ---- Library area: shelf, detail pane, status line ----
  toolkit::Element render_header(toolkit::Window& window, const std::optional<std::string>& account_label,
                                 const std::optional<std::string>& notice_text,
                                 const std::optional<std::string>& ready_version);
  toolkit::Element render_library(const std::vector<library::GameView>& snapshot, toolkit::Window& window,
                                  float width);
  toolkit::Element render_shelf(const std::vector<library::GameView>& snapshot, toolkit::Window& window, float width);
  toolkit::Element render_detail(const library::GameView& game, toolkit::Window& window);
  // The one line about a game's state beside its main button or in the status pill.
  static std::string status_text(const library::GameView& game);

  // ---- Covers ----
  // The game's cover box with its initial letter, and the image once loaded; starts the
  // load of a cover not asked for yet at the size of the box (`box_size`, logical pixels), so no
  // cover is decoded larger than it is drawn. While it loads, the same cover at another size
  // stands in.
  toolkit::Element cover_image(const library::GameView& game, toolkit::Window& window, float initial_size,
                               toolkit::Size box_size);
  // The key of a cover at one drawn size: "{sha256}@{width}x{height}" in device pixels.
  static std::string cover_key(const std::string& sha256, toolkit::Size device);
  // Drops the loaded covers the last render did not draw (a size left behind by a resize,
  // the backdrop of a game no longer selected).
  void forget_undrawn_covers();
  // Awaits a cover's load and decode (on the runtime) and stores the image, or forgets the key after a minute so
  // that a later render tries again.
  using CoverLoad = platform::runtime::JoinHandle<std::optional<std::shared_ptr<const toolkit::Image>>>;
  static toolkit::Task<void> store_cover(toolkit::WeakView<LibraryView> view, std::string key, CoverLoad load);
  // How long a failed cover waits before it is asked for again.
  static constexpr std::chrono::seconds kCoverRetry{60};
  static constexpr float kHeaderHeight = 52;

  platform::runtime::Handle runtime;
  std::shared_ptr<const std::string> font;
  std::filesystem::path data_dir;
  std::shared_ptr<library::Library> library;
  std::shared_ptr<account::AccountState> account;
  std::shared_ptr<self_update::SelfUpdate> update;
  // The selected game's id: first the wish read from `selected-game`, then what the render
  // settles on.
  std::optional<std::string> selected;
  // Shown in the header in place of the offline notice; set when a restart into an update
  // fails, never cleared while the view lives.
  std::optional<std::string> notice;
  toolkit::FocusHandle focus_handle;
  toolkit::ScrollHandle shelf_scroll;
  // A cover's key (cover_key) to its image decoded at that size; none while it loads or
  // after it failed.
  std::map<std::string, std::optional<std::shared_ptr<const toolkit::Image>>> covers;
  // The keys the current render drew.
  std::set<std::string> covers_drawn;
  // Held by the cover decode that runs; the others wait their turn.
  std::shared_ptr<platform::runtime::AsyncLock> cover_decoding = std::make_shared<platform::runtime::AsyncLock>();
  // Cover loads and decodes started and not ended yet, on the runtime.
  std::shared_ptr<std::atomic<int>> covers_loading = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<account_ui::AccountPanel> account_panel;
  bool focus_visible = false;
  bool was_signed_in = false;
  // Whether a render has scrolled the shelf to the selected game yet.
  bool selection_scrolled = false;
};

// The whole content of `selected-game` in `data_dir`, unchanged; none when it is absent,
// unreadable or not UTF-8.
std::optional<std::string> read_selected_game(const std::filesystem::path& data_dir);

// Opens the main window with a LibraryView as its root and focus on the view's focus handle,
// then offers a ready launcher update. A failure is logged ("opening the window: {}").
void open_library_window(toolkit::App& app);

}  // namespace orvane_launcher::ui
