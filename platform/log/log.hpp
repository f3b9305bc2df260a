#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

// One logger per target ("launcher_core::store", "orvane_launcher::account", ...),
// all writing to one stderr sink. The filter and colour style come from
//   ORVANE_LOG        a default level, then optional comma-separated "target=level"
//                     overrides, e.g. "warn,launcher_core::store=debug"
//   ORVANE_LOG_STYLE  "auto" (colour on a terminal), "always" or "never"
// Levels: trace, debug, info, warn, error, off. The default is info.
namespace platform::log {

using Logger = std::shared_ptr<spdlog::logger>;
using Level = spdlog::level::level_enum;

enum class Style { automatic, always, never };

struct Filter {
  Level default_level = Level::info;
  // Each override applies to its target and the targets below it ("a" covers "a::b");
  // the longest matching target wins.
  std::vector<std::pair<std::string, Level>> targets;

  Level level_for(std::string_view target) const;
};

struct ParsedFilter {
  Filter filter;
  std::vector<std::string> ignored;  // entries that did not read, in order
};

// Unreadable entries are ignored (and listed), the rest still apply.
ParsedFilter parse_filter(std::string_view text);
std::optional<Level> parse_level(std::string_view text);
// Unknown or empty text reads as automatic.
Style parse_style(std::string_view text);

// Applies the filter and style to every logger, made and yet to be made.
void init(const Filter& filter, Style style);
// Reads ORVANE_LOG and ORVANE_LOG_STYLE and calls init; ignored entries are
// logged at warn level. Called once at start-up.
void init_from_environment();

// The shared logger of a target; safe from any thread, before or after init.
Logger get(std::string_view target);

}  // namespace platform::log
