#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "launcher/account/account_state.hpp"
#include "launcher/library/library.hpp"
#include "launcher/self_update.hpp"
#include "platform/runtime/runtime.hpp"

namespace orvane_launcher::ui {

// The interface's one global record: installed once by ui::start as the application's
// global and never changed afterwards. Every view copies what it needs when it is built.
struct Shared {
  platform::runtime::Handle runtime;
  // The interface font's family name, chosen at start.
  std::shared_ptr<const std::string> font;
  std::filesystem::path data_dir;
  std::shared_ptr<library::Library> library = nullptr;
  std::shared_ptr<account::AccountState> account = nullptr;
  // None only in tests: start-up always supplies one.
  std::shared_ptr<self_update::SelfUpdate> update;
};

}  // namespace orvane_launcher::ui
