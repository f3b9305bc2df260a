#include "platform/log/log.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "platform/unicode/unicode.hpp"

namespace platform::log {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool covers(std::string_view target_filter, std::string_view target) {
  if (!target.starts_with(target_filter)) return false;
  const std::string_view rest = target.substr(target_filter.size());
  return rest.empty() || rest.starts_with("::");
}

// "ERROR", "WARN ", ... as in other Rust-style and Unix logs.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& message, const std::tm&, spdlog::memory_buf_t& out) override {
    std::string_view text;
    switch (message.level) {
      case Level::trace: text = "TRACE"; break;
      case Level::debug: text = "DEBUG"; break;
      case Level::info: text = "INFO "; break;
      case Level::warn: text = "WARN "; break;
      case Level::err: text = "ERROR"; break;
      case Level::critical: text = "ERROR"; break;
      default: text = "     "; break;
    }
    out.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

void append(spdlog::memory_buf_t& out, std::string_view text) { out.append(text.data(), text.data() + text.size()); }

void append_hex(spdlog::memory_buf_t& out, std::uint32_t value) {
  char digits[8];
  int count = 0;
  do {
    digits[count++] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value != 0);
  while (count > 0) out.push_back(digits[--count]);
}

// The length of the UTF-8 sequence at the start of `text` and its code point, or 0 when
// it is not one (a stray continuation, an overlong form, a surrogate, past U+10FFFF, cut short).
std::size_t utf8_sequence(std::string_view text, std::uint32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t low = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, code_point = lead & 0x1f, low = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, code_point = lead & 0x0f, low = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, code_point = lead & 0x07, low = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    code_point = (code_point << 6) | (byte(i) & 0x3f);
  }
  if (code_point < low || code_point > 0x10ffff || (code_point >= 0xd800 && code_point <= 0xdfff)) return 0;
  return length;
}

// The backslash starts every escape, so it is written escaped itself.
bool is_plain_ascii(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '\\'; }

// Printable, but not as itself: the line and paragraph separators end a line in some
// viewers, and the bidirectional controls (marks, embeddings, overrides, isolates) reorder
// the text around them.
bool is_written_escaped(std::uint32_t code_point) {
  return code_point <= 0x9f || code_point == 0x2028 || code_point == 0x2029 ||
         platform::unicode::is_bidi_control(code_point);
}

// A message's text as one line that holds no control character and reads back one way:
// line feeds, escapes and the other C0 and C1 controls and DEL, the Unicode line and
// paragraph separators and the bidirectional controls are written as escapes ("\n",
// "\u{1b}", "\u{202e}"), a backslash as "\\", bytes that are not UTF-8 as "\xff". Texts
// from services and games reach the log, and must neither forge a record, nor be shown
// reordered, nor reach a terminal as a command; other printable text is written as it is.
void append_escaped(spdlog::memory_buf_t& out, std::string_view text) {
  std::size_t plain = 0;  // the start of the run not yet written
  std::size_t at = 0;
  const auto flush_plain = [&] { append(out, text.substr(plain, at - plain)); };
  while (at < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (is_plain_ascii(c)) {
      ++at;
      continue;
    }
    std::uint32_t code_point = c;
    std::size_t length = 1;
    if (c >= 0x80) {
      length = utf8_sequence(text.substr(at), code_point);
      if (length == 0) {
        flush_plain();
        append(out, "\\x");
        if (c < 0x10) out.push_back('0');
        append_hex(out, c);
        plain = ++at;
        continue;
      }
      if (!is_written_escaped(code_point)) {
        at += length;
        continue;
      }
    }
    flush_plain();
    switch (code_point) {
      case 0x00: append(out, "\\0"); break;
      case 0x09: append(out, "\\t"); break;
      case 0x0a: append(out, "\\n"); break;
      case 0x0d: append(out, "\\r"); break;
      case '\\': append(out, "\\\\"); break;
      default:
        append(out, "\\u{");
        append_hex(out, code_point);
        out.push_back('}');
        break;
    }
    at += length;
    plain = at;
  }
  flush_plain();
}

// The message, as append_escaped writes it; in place of spdlog's own %v.
class MessageFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& message, const std::tm&, spdlog::memory_buf_t& out) override {
    append_escaped(out, std::string_view(message.payload.data(), message.payload.size()));
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<MessageFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<LevelFlag>('*');
  formatter->add_flag<MessageFlag>('~');
  formatter->set_pattern("[%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n] %~");
  return formatter;
}

spdlog::color_mode color_mode_of(Style style) {
  switch (style) {
    case Style::always: return spdlog::color_mode::always;
    case Style::never: return spdlog::color_mode::never;
    case Style::automatic: break;
  }
  return spdlog::color_mode::automatic;
}

// The process's loggers: one sink, one filter. The only process-wide state of
// this layer, as a logger must be reachable from every module without wiring.
class Registry {
 public:
  Registry() : sink_(std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic)) {
    sink_->set_formatter(make_formatter());
  }

  void configure(const Filter& filter, Style style) {
    std::lock_guard lock(mutex_);
    filter_ = filter;
    sink_->set_color_mode(color_mode_of(style));
    for (auto& [target, logger] : loggers_) logger->set_level(filter_.level_for(target));
  }

  Logger get(std::string_view target) {
    std::lock_guard lock(mutex_);
    auto found = loggers_.find(target);
    if (found != loggers_.end()) return found->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(target), sink_);
    logger->set_level(filter_.level_for(target));
    logger->flush_on(Level::trace);
    loggers_.emplace(std::string(target), logger);
    return logger;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> sink_;
  Filter filter_;
  std::map<std::string, Logger, std::less<>> loggers_;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

Level Filter::level_for(std::string_view target) const {
  Level level = default_level;
  std::size_t longest = 0;
  bool matched = false;
  for (const auto& [name, target_level] : targets) {
    if (!covers(name, target)) continue;
    if (matched && name.size() < longest) continue;
    level = target_level;
    longest = name.size();
    matched = true;
  }
  return level;
}

std::optional<Level> parse_level(std::string_view text) {
  const std::string name = lower(trim(text));
  if (name == "trace") return Level::trace;
  if (name == "debug") return Level::debug;
  if (name == "info") return Level::info;
  if (name == "warn") return Level::warn;
  if (name == "error") return Level::err;
  if (name == "off") return Level::off;
  return std::nullopt;
}

ParsedFilter parse_filter(std::string_view text) {
  ParsedFilter parsed;
  // A later entry for the same target wins.
  const auto set_target = [&](std::string_view target, Level level) {
    std::erase_if(parsed.filter.targets, [&](const auto& known) { return known.first == target; });
    parsed.filter.targets.emplace_back(std::string(target), level);
  };
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view entry = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (entry.empty()) continue;

    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      // A bare level sets the default; a bare target turns on all of its levels.
      if (auto level = parse_level(entry)) {
        parsed.filter.default_level = *level;
      } else if (entry.find_first_of(" \t") == std::string_view::npos) {
        set_target(entry, Level::trace);
      } else {
        parsed.ignored.emplace_back(entry);
      }
      continue;
    }
    const std::string_view target = trim(entry.substr(0, equals));
    const auto level = parse_level(entry.substr(equals + 1));
    if (target.empty() || !level) {
      parsed.ignored.emplace_back(entry);
      continue;
    }
    set_target(target, *level);
  }
  return parsed;
}

Style parse_style(std::string_view text) {
  const std::string name = lower(trim(text));
  if (name == "always") return Style::always;
  if (name == "never") return Style::never;
  return Style::automatic;
}

void init(const Filter& filter, Style style) { registry().configure(filter, style); }

void init_from_environment() {
  const char* filter_text = std::getenv("ORVANE_LOG");
  const char* style_text = std::getenv("ORVANE_LOG_STYLE");
  const ParsedFilter parsed = parse_filter(filter_text ? filter_text : "");
  init(parsed.filter, parse_style(style_text ? style_text : ""));
  for (const auto& entry : parsed.ignored) {
    get("platform::log")->warn("ORVANE_LOG: ignoring \"{}\"", entry);
  }
}

Logger get(std::string_view target) { return registry().get(target); }

}  // namespace platform::log
