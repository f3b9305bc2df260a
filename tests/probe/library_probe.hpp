#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "launcher/library/library.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/probe/commands.hpp"

// What the library commands share: the set-up and load of `library`, and a game's line.
namespace probe {

struct LoadedLibrary {
  platform::runtime::Runtime runtime;  // first, so it goes last
  std::shared_ptr<orvane_launcher::library::Library> library = nullptr;
  std::optional<platform::runtime::ChannelReceiver<orvane_launcher::ui::UiRequest>> requests = std::nullopt;
  std::vector<std::string> words = {};  // the positional words after ROOT and DATA
};

// The options of `library` ([--ca FILE] [--key PEM]... [--accounts ORIGIN] ROOT DATA and
// `positional` - 2 more words), the library built as start-up builds it and loaded; or the
// exit code once the usage (2) or an "error ..." line (0) is printed.
std::variant<LoadedLibrary, int> load_library(Args args, std::size_t positional, const char* usage);

// The JSON a "game" line carries.
std::string game_json(const orvane_launcher::library::GameView& view);

}  // namespace probe
