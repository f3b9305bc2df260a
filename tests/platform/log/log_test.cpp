#include "platform/log/log.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform::log {
namespace {

struct FilterCase {
  const char* text;
  Level default_level;
  std::vector<std::pair<std::string, Level>> targets;
  std::vector<std::string> ignored;
};

TEST(LogFilter, ParsesLevelsAndTargetOverrides) {
  const FilterCase cases[] = {
      {"", Level::info, {}, {}},
      {"warn", Level::warn, {}, {}},
      {" ERROR ", Level::err, {}, {}},
      {"off", Level::off, {}, {}},
      {"error,launcher_core::store=debug", Level::err, {{"launcher_core::store", Level::debug}}, {}},
      {"launcher_core::store=trace,info", Level::info, {{"launcher_core::store", Level::trace}}, {}},
      // A bare target turns on all its levels; a later entry for a target wins.
      {"orvane_launcher", Level::info, {{"orvane_launcher", Level::trace}}, {}},
      {"a=warn,a=error", Level::info, {{"a", Level::err}}, {}},
      {",,debug,,", Level::debug, {}, {}},
      // What does not read is ignored; the rest still applies.
      {"loud,a=verbose,=warn,b=off", Level::info, {{"loud", Level::trace}, {"b", Level::off}},
       {"a=verbose", "=warn"}},
      {"warning", Level::info, {{"warning", Level::trace}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ParsedFilter parsed = parse_filter(c.text);
    EXPECT_EQ(parsed.filter.default_level, c.default_level);
    EXPECT_EQ(parsed.filter.targets, c.targets);
    EXPECT_EQ(parsed.ignored, c.ignored);
  }
}

TEST(LogFilter, LongestTargetOnAPathBoundaryWins) {
  const Filter filter = parse_filter("warn,launcher_core=debug,launcher_core::store=error").filter;
  const std::pair<const char*, Level> cases[] = {
      {"launcher_core", Level::debug},
      {"launcher_core::installer", Level::debug},
      {"launcher_core::store", Level::err},
      {"launcher_core::store::download", Level::err},
      {"launcher_core_extra", Level::warn},  // a name prefix alone is not a parent
      {"orvane_launcher::account", Level::warn},
  };
  for (const auto& [target, level] : cases) {
    EXPECT_EQ(filter.level_for(target), level) << target;
  }
}

TEST(LogStyle, ReadsTheThreeStyles) {
  EXPECT_EQ(parse_style("always"), Style::always);
  EXPECT_EQ(parse_style("NEVER"), Style::never);
  EXPECT_EQ(parse_style("auto"), Style::automatic);
  EXPECT_EQ(parse_style(""), Style::automatic);
  EXPECT_EQ(parse_style("rainbow"), Style::automatic);
}

TEST(Log, LoggersAreSharedPerTargetAndFollowInit) {
  const Logger store = get("launcher_core::store");
  EXPECT_EQ(store, get("launcher_core::store"));
  EXPECT_NE(store, get("orvane_launcher::account"));

  init(parse_filter("error,launcher_core::store=debug").filter, Style::never);
  EXPECT_EQ(store->level(), Level::debug);
  EXPECT_EQ(get("orvane_launcher::account")->level(), Level::err);
  EXPECT_EQ(get("made_after_init")->level(), Level::err);

  init({}, Style::never);
  EXPECT_EQ(store->level(), Level::info);
}

TEST(Log, WritesTheTargetAndLevelToStderr) {
  init({}, Style::never);
  testing::internal::CaptureStderr();
  get("launcher_core::store")->warn("{}: {}", "https://host/objects/ab/abc", "timed out");
  get("launcher_core::store")->debug("hidden at info");
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_NE(written.find("WARN  launcher_core::store] https://host/objects/ab/abc: timed out\n"), std::string::npos)
      << written;
  EXPECT_EQ(written.find("hidden"), std::string::npos) << written;
}

}  // namespace
}  // namespace platform::log
