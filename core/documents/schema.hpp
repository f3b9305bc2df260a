#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/documents/catalog.hpp"
#include "core/documents/release.hpp"

// The rules that decide whether a release or a catalog may be used. Each rule
// stops at the first thing broken and returns that one phrase (English, no final
// period); callers put it into their own sentence. Pure: any thread, any time.
namespace launcher_core::schema {

// The largest cover image a catalog may name.
inline constexpr std::uint64_t kCoverSizeMax = 4 * 1024 * 1024;

// Success, or the phrase of the first rule broken.
using RuleResult = tl::expected<void, std::string>;

// The whole release: schema and kind, ids, version, source, launch arguments,
// every file, the file list as a whole, then the launch target.
RuleResult validate_release(const Release& release);

// validate_release for a reader that hands a release's files over one at a time and
// keeps no list. Made with the release's launch and platform, which it needs before
// the files; add() every file in release order, then passes() with the rest of the
// release (its `files` not looked at) says whether validate_release of the whole
// release would pass. It keeps a copy of every path, not the files.
class StreamedReleaseCheck {
 public:
  StreamedReleaseCheck(const Launch& launch, Platform platform);
  ~StreamedReleaseCheck();
  StreamedReleaseCheck(const StreamedReleaseCheck&) = delete;
  StreamedReleaseCheck& operator=(const StreamedReleaseCheck&) = delete;

  void add(const ReleaseFile& file);
  bool passes(const Release& release) const;

 private:
  struct Paths;
  std::unique_ptr<Paths> paths_;
  std::string launch_path_;
  Platform platform_;
  bool bundle_ = false;
  std::size_t count_ = 0;
  bool broken_ = false;
  bool launch_found_ = false;
  bool launch_executable_ = false;
};

// Not empty, at most `max` bytes, "a"-"z" or "0"-"9" first, then also "-".
bool is_identifier(std::string_view text, std::size_t max);

// The game id rule (identifier of at most 63 bytes); the installer runs it before
// a game id becomes a folder name.
RuleResult check_game_id(std::string_view id);

// An identifier of at most 32 bytes.
RuleResult check_channel(std::string_view channel);

// Between `min` and `max` characters (code points); `label` names the text.
RuleResult check_text_length(std::string_view label, std::string_view text, std::size_t min,
                             std::size_t max);

// The URL rules; every message quotes the text as given.
// Any https URL.
RuleResult check_https_url(std::string_view text);
// https, or http on 127.0.0.1 or localhost; no query, no fragment.
RuleResult check_https_address(std::string_view text);
// As an address, with the path exactly "/" and no query; a fragment is ignored.
RuleResult check_https_origin(std::string_view text);

// A relative file path safe on every desktop system. The message is the reason
// alone ("has an empty segment"); callers put the path or their own words first.
RuleResult check_release_path(std::string_view path);

// No two files whose paths differ only in letter case, and no path that is both a
// file and a folder. The paths must already pass check_release_path. Linear in the
// total length of the paths.
RuleResult check_file_list(const std::vector<ReleaseFile>& files);

// Whether the text may name a folder under an install root's versions folder.
bool is_version_folder_name(std::string_view text);

// The whole catalog: schema and kind, the game count, then every game in order.
RuleResult validate_catalog(const Catalog& catalog);

// Whether the game is on the build's list of games that use Orvane accounts
// (exact, case-sensitive comparison).
bool uses_accounts(std::string_view game_id);

}  // namespace launcher_core::schema
