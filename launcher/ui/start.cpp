/*
 * Sets up the application's global state and hooks, starts the background tasks and opens the
 * first window. Views and prompts rely on the shared record, key bindings and prompt builder, so
 * these are in place before the window opens.
 */
#include "launcher/ui/start.hpp"

#include <utility>

#include "launcher/ui/actions.hpp"
#include "launcher/ui/bridge.hpp"
#include "launcher/ui/font.hpp"
#include "launcher/ui/library_view/library_view.hpp"
#include "launcher/ui/question_prompt.hpp"
#include "launcher/ui/shared.hpp"

namespace orvane_launcher::ui {

void start(StartInputs inputs, toolkit::App& app) {
  auto font = std::make_shared<const std::string>(choose_font(app.text_system()));

  // The shared pointers are copied, not moved, because the quit hook below still needs
  // inputs.update.
  app.set_global(std::make_shared<Shared>(Shared{
      .runtime = inputs.runtime,
      .font = std::move(font),
      .data_dir = inputs.data_dir,
      .library = inputs.library,
      .account = inputs.account,
      .update = inputs.update,
  }));

  for (auto& batch : key_binding_batches()) app.keymap().add(std::move(batch));

  app.set_prompt_builder(build_prompt);
  app.on_window_closed(quit_when_last_window_closes);
  // Applying an update is quick file work: quitting does not wait on anything here.
  app.on_quit([update = inputs.update](toolkit::App&) { on_quit(update); });
  // Reached from tests only: no Linux desktop raises the reopen event.
  app.on_reopen(reopen_window);

  // The three receivers are moved into their tasks, which become their sole owners; inputs must
  // not be used for them afterwards.
  app.spawn(watch_update_ready(std::move(inputs.changed), app.async()), "watch update ready");
  app.spawn(serve_requests(std::move(inputs.requests), app.async()), "serve requests");
  app.spawn(watch_show_requests(std::move(inputs.show), app.async()), "watch show requests");

  open_library_window(app);
  app.activate(true);
}

void quit_when_last_window_closes(toolkit::App& app) {
  if (app.windows().empty()) app.quit();
}

void reopen_window(toolkit::App& app) {
  // With a window already open this does nothing, so a repeated request can't open a second one.
  if (!app.windows().empty()) return;
  open_library_window(app);
}

}  // namespace orvane_launcher::ui
