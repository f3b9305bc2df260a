#pragma once

#include <filesystem>
#include <memory>

#include "launcher/account/account_state.hpp"
#include "launcher/instance.hpp"
#include "launcher/library/library.hpp"
#include "launcher/library/requests.hpp"
#include "launcher/self_update.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"

// The one boundary between start-up and whatever shows the launcher: the
// window's Qt host, or the headless host until the window exists. Free of Qt.
namespace orvane_launcher::ui {

// What start-up hands the UI: every long-lived service and the receiving ends
// of the three channels, each receiver owned by the UI alone.
struct StartInputs {
  platform::runtime::Handle runtime;
  std::filesystem::path data_dir;
  std::shared_ptr<library::Library> library;
  std::shared_ptr<account::AccountState> account;
  platform::runtime::ChannelReceiver<library::Changed> changed;
  platform::runtime::ChannelReceiver<UiRequest> requests;
  instance::ShowReceiver show;
  std::shared_ptr<self_update::SelfUpdate> update;
  // A signalfd reading SIGINT, SIGTERM and SIGHUP, which start-up blocks in
  // every thread: each asks the application to quit. Owned by start-up.
  int quit_signals = -1;
};

class UiHost {
 public:
  virtual ~UiHost() = default;
  // Runs the application on the calling (main) thread until it quits; the
  // quit hook (on_quit) has run by then. The application's exit status.
  virtual int run(StartInputs inputs) = 0;
};

// The quit hook: puts a ready launcher update in place; a failure is logged
// at error level and the launcher quits all the same.
void on_quit(const std::shared_ptr<self_update::SelfUpdate>& update);

}  // namespace orvane_launcher::ui
