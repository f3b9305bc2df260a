#include "platform/log/log.hpp"

#include <algorithm>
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

// What a record's message holds after "] ", up to the line feed that ends the record.
std::vector<std::string> messages_in(const std::string& written) {
  std::vector<std::string> messages;
  std::size_t at = 0;
  while (at < written.size()) {
    const std::size_t end = written.find('\n', at);
    const std::string line = written.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const std::size_t start = line.find("] ");
    messages.push_back(start == std::string::npos ? "(no message) " + line : line.substr(start + 2));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return messages;
}

// Texts from services and games reach the log: none may forge a record or reach the
// terminal as a command, and printable text in any script stays as it is.
TEST(Log, EveryRecordIsOneLineFreeOfControlCharacters) {
  struct Case {
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"plain text: https://host/a?b=1", "plain text: https://host/a?b=1"},
      {"x\n[2026-12-17 00:00:00.000 ERROR orvane_launcher] forged line \x1b[31mRED\x1b[0m",
       R"(x\n[2026-12-17 00:00:00.000 ERROR orvane_launcher] forged line \u{1b}[31mRED\u{1b}[0m)"},
      {"tab\tcr\rnul" + std::string(1, '\0') + "end", R"(tab\tcr\rnul\0end)"},
      {"bell\x07 del\x7f us\x1f", R"(bell\u{7} del\u{7f} us\u{1f})"},
      {"c1 \xc2\x80 \xc2\x85 \xc2\x9b[2J \xc2\x9f", R"(c1 \u{80} \u{85} \u{9b}[2J \u{9f})"},
      {"no-break\xc2\xa0space, caf\xc3\xa9, \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7, \xe6\x97\xa5\xe6\x9c\xac, "
       "\xf0\x9f\x8e\xae",
       "no-break\xc2\xa0space, caf\xc3\xa9, \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7, \xe6\x97\xa5\xe6\x9c\xac, "
       "\xf0\x9f\x8e\xae"},
      // An escape's own backslash is told from one in the text.
      {"back\\slash \\n \\u{1b} \\\\", R"(back\\slash \\n \\u{1b} \\\\)"},
      {"a\\nb, a\nb", R"(a\\nb, a\nb)"},
      // Separators that end a line in some viewers, and the bidirectional controls.
      {"line\u2028para\u2029end", R"(line\u{2028}para\u{2029}end)"},
      {"\u202a\u202b\u202c\u202d\u202e \u2066\u2067\u2068\u2069",
       R"(\u{202a}\u{202b}\u{202c}\u{202d}\u{202e} \u{2066}\u{2067}\u{2068}\u{2069})"},
      {"user \u202egnp.exe", R"(user \u{202e}gnp.exe)"},
      // The marks reorder a line as the embeddings do: the left-to-right and right-to-left
      // marks and the Arabic letter mark.
      {"\u200e\u200f\u061c", R"(\u{200e}\u{200f}\u{61c})"},
      {"game \"a\u200f\": 10 of 200\u200f files", R"(game "a\u{200f}": 10 of 200\u{200f} files)"},
      // Their neighbours are printable, and written as they are.
      {"\u2027\u202f\u2065\u206a\u200d\u2010\u061b\u061d", "\u2027\u202f\u2065\u206a\u200d\u2010\u061b\u061d"},
      {"stray \x80 lone \xc3 overlong \xc0\xaf surrogate \xed\xa0\x80 past \xf4\x90\x80\x80 cut \xe6\x97",
       R"(stray \x80 lone \xc3 overlong \xc0\xaf surrogate \xed\xa0\x80 past \xf4\x90\x80\x80 cut \xe6\x97)"},
      {"\x9b", R"(\x9b)"},
      {"", ""},
  };
  init({}, Style::never);
  testing::internal::CaptureStderr();
  for (const Case& test : cases) get("orvane_launcher::account")->error("{}", test.text);
  const std::vector<std::string> written = messages_in(testing::internal::GetCapturedStderr());
  ASSERT_EQ(written.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(written[i], cases[i].written) << i;
}

// The colour style's own escapes come from the sink, around the level; the message's are
// written as text all the same.
TEST(Log, ColourEscapesAreTheSinksAlone) {
  init({}, Style::always);
  testing::internal::CaptureStderr();
  get("orvane_launcher::account")->warn("{}", "a \x1b[31mred\x1b[0m code");
  const std::string written = testing::internal::GetCapturedStderr();
  init({}, Style::never);
  EXPECT_NE(written.find("\x1b[33m\x1b[1mWARN \x1b[m orvane_launcher::account] a \\u{1b}[31mred\\u{1b}[0m code\n"),
            std::string::npos)
      << written;
  EXPECT_EQ(std::count(written.begin(), written.end(), '\x1b'), 3) << written;
}

}  // namespace
}  // namespace platform::log
