#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "launcher/ui/shared.hpp"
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
  static bool refresh(const toolkit::WeakView<LibraryView>& view, toolkit::Window& window, bool active);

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
  // A cover's SHA-256 text to its decoded image; none while it loads or after it failed.
  std::map<std::string, std::optional<std::shared_ptr<const toolkit::Image>>> covers;
  std::shared_ptr<account_ui::AccountPanel> account_panel;
  bool focus_visible = false;
  bool was_signed_in = false;
};

// The whole content of `selected-game` in `data_dir`, unchanged; none when it is absent,
// unreadable or not UTF-8.
std::optional<std::string> read_selected_game(const std::filesystem::path& data_dir);

// Opens the main window with a LibraryView as its root and focus on the view's focus handle,
// then offers a ready launcher update. A failure is logged ("opening the window: {}").
void open_library_window(toolkit::App& app);

}  // namespace orvane_launcher::ui
