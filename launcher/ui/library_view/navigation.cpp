/*
 * Moves the library's selection and keyboard focus, and carries out sign-out. Both ways of
 * choosing a game here end in remember_selection, which stores the id, writes it to disk and asks
 * for a redraw. Sign-out takes two tasks: the first waits for the prompt's answer, and the second,
 * spawned on the runtime, does the work.
 */
#include <algorithm>

#include "core/base/files.hpp"
#include "launcher/ui/library_view/library_view.hpp"
#include "launcher/ui/update_prompt.hpp"
#include "toolkit/executor.hpp"

namespace orvane_launcher::ui {

using namespace toolkit;

void LibraryView::select(int step) {
  if (!library) return;
  const std::vector<library::GameView> snapshot = library->status();
  if (snapshot.empty()) return;
  const auto current = std::find_if(snapshot.begin(), snapshot.end(),
                                    [&](const library::GameView& game) { return selected && game.id == *selected; });
  // A selection that is unset or no longer listed counts as index 0. The index is signed, so a
  // step back from the first game gives -1 and is clamped to 0 instead of wrapping. With three
  // games, last is 2, and a step of 1 from there gives 3, clamped back to 2.
  const long position = current == snapshot.end() ? 0 : static_cast<long>(current - snapshot.begin());
  const long last = static_cast<long>(snapshot.size()) - 1;
  const long target = std::min(std::max(position + step, 0L), last);
  remember_selection(snapshot[static_cast<std::size_t>(target)].id);
  shelf_scroll.scroll_to_item(static_cast<std::size_t>(target));
}

void LibraryView::remember_selection(const std::string& game) {
  selected = game;
  // Written in place, and a failure ignored: a lost or torn write only costs the remembered
  // choice, which the window repairs on its next start.
  static_cast<void>(launcher_core::write_small_file(data_dir / "selected-game", game));
  notify();
}

void LibraryView::select_game(const WeakView<LibraryView>& view, const std::string& game) {
  if (auto self = view.lock()) self->remember_selection(game);
}

void LibraryView::focus_next(Window& window) {
  window.focus_next();
  // The header's buttons draw their focus rings from this flag; the next mouse press clears it
  // through hide_focus_rings.
  focus_visible = true;
  notify();
}

void LibraryView::focus_previous(Window& window) {
  window.focus_previous();
  focus_visible = true;
  notify();
}

void LibraryView::hide_focus_rings() {
  focus_visible = false;
  notify();
}

void LibraryView::minimize(Window& window) { window.minimize(); }

void LibraryView::close_window(Window& window) { window.close(); }

void LibraryView::confirm_sign_out(Window& window) {
  auto answer = window.prompt(PromptLevel::info, "Sign out of the launcher?",
                              "Games you started from the launcher stay signed in until you sign out in them.",
                              {PromptAnswer{"Sign out", PromptAnswer::Kind::confirm},
                               PromptAnswer{"Cancel", PromptAnswer::Kind::cancel}});
  auto self = std::static_pointer_cast<LibraryView>(shared_from_this());
  window.app().spawn(sign_out(std::move(answer), account, runtime, self), "sign out");
}

namespace {

// The coroutine holds its own shared pointer, so the account stays alive until the sign-out ends,
// even if the view is gone.
Task<void> sign_out_of(std::shared_ptr<account::AccountState> account) { co_await account->sign_out(); }

}  // namespace

Task<void> LibraryView::sign_out(platform::runtime::OneShotReceiver<std::size_t> answer,
                                 std::shared_ptr<account::AccountState> account, platform::runtime::Handle runtime,
                                 WeakView<LibraryView> /*view*/) {
  const auto chosen = co_await answer.receive();
  // The number is a position in the list confirm_sign_out passes: 0 is "Sign out", 1 is "Cancel".
  // A prompt that ends without an answer counts as a cancel. Reordering that list means changing
  // this test.
  if (!chosen || *chosen != 0) co_return;
  runtime.spawn_detached(sign_out_of(std::move(account)), "sign out");
}

void LibraryView::restart_clicked(Window& window) { restart_after_update(*this, window); }

}  // namespace orvane_launcher::ui
