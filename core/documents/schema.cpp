#include "core/documents/schema.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>

#include "core/session_games.hpp"
#include "platform/unicode/unicode.hpp"
#include "platform/url/url.hpp"

namespace launcher_core::schema {
namespace {

using platform::unicode::quoted;

constexpr std::size_t kGameIdMax = 63;
constexpr std::size_t kChannelMax = 32;
constexpr std::size_t kVersionMax = 64;
constexpr std::size_t kSourceMax = 200;
constexpr std::size_t kLaunchArgsMax = 64;
constexpr std::size_t kLaunchArgMax = 1024;
constexpr std::size_t kFilesMax = 100000;
constexpr std::uint64_t kFileSizeMax = std::uint64_t{1} << 52;
constexpr std::size_t kPathMax = 1024;
constexpr std::size_t kSegmentMax = 255;
constexpr std::size_t kVersionFolderMax = 96;

constexpr std::size_t kGamesMax = 200;
constexpr std::size_t kNameMax = 60;
constexpr std::size_t kTaglineMax = 120;
constexpr std::size_t kDescriptionMax = 2000;
constexpr std::size_t kLockedMax = 80;
constexpr std::size_t kOfferLabelMax = 40;

tl::unexpected<std::string> broken(std::string message) { return tl::unexpected(std::move(message)); }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f'); }

// Version texts and version folder names share this alphabet.
bool is_version_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '.' || c == '+' || c == '-'; }

bool is_version(std::string_view version) {
  if (version.empty() || version.size() > kVersionMax) return false;
  if (!is_ascii_letter(version[0]) && !is_ascii_digit(version[0])) return false;
  return std::all_of(version.begin(), version.end(), is_version_char);
}

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), is_lower_hex);
}

RuleResult check_sha256(std::string_view text) {
  if (is_sha256_hex(text)) return {};
  return broken(quoted(text) + " is not a lowercase hex SHA-256");
}

// Characters that Windows or macOS refuse in file names, and the controls.
constexpr std::array<bool, 256> kForbiddenInFileName = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  for (const unsigned char c : std::string_view("\"*:<>?\\|\x7F")) table[c] = true;
  return table;
}();

// What one pass over a path's bytes tells; the common all-ASCII path then needs no
// Unicode look-ups at all.
struct PathScan {
  bool ascii = true;
  bool has_forbidden = false;
};

PathScan scan_path(std::string_view path) {
  PathScan scan;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    scan.ascii &= byte < 0x80;
    scan.has_forbidden |= kForbiddenInFileName[byte];
  }
  return scan;
}

std::size_t utf16_units(std::string_view text, bool ascii) {
  return ascii ? text.size() : platform::unicode::utf16_length(text);
}

// Reserved device names of Windows, compared with a segment's lower-cased stem.
constexpr std::array<std::string_view, 30> kReservedNames = {
    "con",  "prn",  "aux",  "nul",
    "com0", "com1", "com2", "com3", "com4", "com5", "com6", "com7", "com8", "com9",
    "com\u00b9", "com\u00b2", "com\u00b3",
    "lpt0", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9",
    "lpt\u00b9", "lpt\u00b2", "lpt\u00b3",
};
constexpr std::size_t kReservedNameMaxCodePoints = 4;

bool is_reserved_stem(std::string_view stem, bool ascii) {
  // Lower-casing never maps a character to nothing, so a stem of more code points
  // than the longest reserved name cannot become one; this keeps the case mapping
  // off the common path. A code point takes at most 4 bytes.
  if (stem.size() > 4 * kReservedNameMaxCodePoints) return false;
  if (ascii && stem.size() > kReservedNameMaxCodePoints) return false;
  if (platform::unicode::code_point_count(stem) > kReservedNameMaxCodePoints) return false;
  const std::string lowered = platform::unicode::to_lower(stem);
  return std::find(kReservedNames.begin(), kReservedNames.end(), lowered) != kReservedNames.end();
}

RuleResult check_segment(std::string_view segment, bool ascii) {
  if (segment.empty()) return broken("has an empty segment");
  if (segment == "." || segment == "..") return broken("has a . or .. segment");
  if (utf16_units(segment, ascii) > kSegmentMax) return broken("has a segment longer than 255 characters");
  if (segment.back() == '.' || segment.back() == ' ') return broken("has a segment ending in a dot or a space");
  const std::string_view stem = segment.substr(0, segment.find('.'));
  if (is_reserved_stem(stem, ascii)) return broken("uses the reserved Windows name " + std::string(segment));
  return {};
}

std::optional<platform::url::Url> parse_url(std::string_view text) {
  auto url = platform::url::Url::parse(text);
  if (!url) return std::nullopt;
  return std::move(*url);
}

// https anywhere, or plain http on this machine only.
bool has_https_or_loopback_scheme(const platform::url::Url& url) {
  if (url.scheme() == "https") return true;
  if (url.scheme() != "http" || !url.host()) return false;
  return *url.host() == "127.0.0.1" || *url.host() == "localhost";
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool is_darwin(Platform platform) {
  return platform == Platform::DarwinUniversal || platform == Platform::DarwinArm64 ||
         platform == Platform::DarwinX64;
}

bool is_windows(Platform platform) { return platform == Platform::Win32X64 || platform == Platform::Win32Arm64; }

RuleResult check_launch_target(const Release& release) {
  const std::string& launch_path = release.launch.path;
  if (is_darwin(release.platform) && ends_with(launch_path, ".app")) {
    const std::string bundle_prefix = launch_path + "/";
    const bool has_files = std::any_of(release.files.begin(), release.files.end(), [&](const ReleaseFile& file) {
      return starts_with(file.path, bundle_prefix);
    });
    if (has_files) return {};
    return broken("launch bundle " + launch_path + " has no files");
  }
  const auto launch_file = std::find_if(release.files.begin(), release.files.end(),
                                        [&](const ReleaseFile& file) { return file.path == launch_path; });
  if (launch_file == release.files.end()) return broken("launch path " + launch_path + " is not a file of the release");
  if (!is_windows(release.platform) && !launch_file->executable) {
    return broken("launch path " + launch_path + " is not executable");
  }
  return {};
}

RuleResult check_release_file(const ReleaseFile& file) {
  if (auto path = check_release_path(file.path); !path) return broken(file.path + " " + path.error());
  if (auto sha256 = check_sha256(file.sha256); !sha256) return sha256;
  if (file.size > kFileSizeMax) return broken(std::to_string(file.size) + " bytes is too large");
  return {};
}

// Eight bytes with every ASCII capital letter made small; all other bytes stay.
std::uint64_t fold_ascii_word(std::uint64_t word) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::uint64_t low = word & kLow7;
  const std::uint64_t at_least_a = low + 0x3F3F3F3F3F3F3F3Full;  // high bit set from 'A' on
  const std::uint64_t beyond_z = low + 0x2525252525252525ull;    // high bit set after 'Z'
  const std::uint64_t capitals = at_least_a & ~beyond_z & ~word & kHigh;
  return word | (capitals >> 2);
}

// The bytes of a text of 1 to 7 bytes in one word, every byte covered: two
// overlapping halves, or the first, middle and last byte. Two texts of one length
// give equal words exactly when their bytes are equal.
inline std::uint64_t short_word(const char* bytes, std::size_t size) {
  if (size >= 4) {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::memcpy(&low, bytes, 4);
    std::memcpy(&high, bytes + size - 4, 4);
    return (std::uint64_t{high} << 32) | low;
  }
  const auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(bytes[i])}; };
  return byte(0) | (byte(size / 2) << 8) | (byte(size - 1) << 16);
}

// Calls visit(word) with the text's bytes eight at a time, ASCII capitals folded;
// a last piece of fewer than eight bytes comes as one short_word.
template <typename Visit>
inline void for_each_folded_word(std::string_view text, Visit&& visit) {
  std::size_t offset = 0;
  for (; text.size() - offset >= 8; offset += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + offset, 8);
    visit(fold_ascii_word(word));
  }
  if (offset < text.size()) visit(fold_ascii_word(short_word(text.data() + offset, text.size() - offset)));
}

bool equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  std::size_t offset = 0;
  for (; a.size() - offset >= 8; offset += 8) {
    std::uint64_t word_a;
    std::uint64_t word_b;
    std::memcpy(&word_a, a.data() + offset, 8);
    std::memcpy(&word_b, b.data() + offset, 8);
    if (fold_ascii_word(word_a) != fold_ascii_word(word_b)) return false;
  }
  if (offset == a.size()) return true;
  const std::size_t rest = a.size() - offset;
  return fold_ascii_word(short_word(a.data() + offset, rest)) == fold_ascii_word(short_word(b.data() + offset, rest));
}

// The lower-cased paths of a file list as a tree with one node per distinct folder
// or file path, found by its parent node and its own name. Keying by parent keeps
// every look-up proportional to one segment rather than to the whole prefix, so a
// list costs the total length of its paths.
//
// A name is either an all-ASCII segment of the path as written or a segment of the
// path's Unicode lower-case form; both are compared with ASCII capitals folded,
// which for ASCII is the whole lower-case conversion and leaves the lower-cased
// ones unchanged. Open addressing keeps the table to a few allocations.
class PathTree {
 public:
  static constexpr std::uint32_t kTop = 0;  // the release folder itself

  // Node numbers are 32-bit: a list of 2^32 segments would not fit in memory.
  explicit PathTree(std::size_t file_count) {
    // Reserving is cheap (untouched pages cost nothing) and spares a copy for
    // lists with many folders; the slots are written, so they start nearer need.
    nodes_.reserve(2 * file_count + 16);
    nodes_.push_back(Node{});
    const std::size_t expected_nodes = file_count + file_count / 4;
    std::size_t capacity = 16;
    while (capacity < 2 * expected_nodes) capacity *= 2;
    slots_.assign(capacity, kEmpty);
  }

  // The node of `name` inside the folder node `parent`, made when new.
  std::uint32_t find_or_add(std::uint32_t parent, std::string_view name) {
    const std::uint64_t hash = hash_of(parent, name);
    const std::uint64_t tag = hash & kTagMask;
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash & mask;
    while (slots_[slot] != kEmpty) {
      if ((slots_[slot] & kTagMask) == tag) {
        const auto index = static_cast<std::uint32_t>(slots_[slot]);
        const Node& node = nodes_[index];
        if (node.parent == parent && equal_folded(node.name(), name)) return index;
      }
      slot = (slot + 1) & mask;
    }
    const auto index = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(Node{name.data(), static_cast<std::uint32_t>(name.size()), parent, false, false});
    slots_[slot] = tag | index;
    if (2 * nodes_.size() > slots_.size()) grow();
    return index;
  }

  void mark_folder(std::uint32_t node) { nodes_[node].is_folder = true; }
  // False when the node was already a file.
  bool mark_file(std::uint32_t node) { return !std::exchange(nodes_[node].is_file, true); }
  // The file node of a (lower-cased where not ASCII) release path, its folders marked
  // on the way; none when the path is a file already. The tree keeps views of `path`.
  std::optional<std::uint32_t> add_file(std::string_view path) {
    std::uint32_t node = kTop;
    std::size_t start = 0;
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', start)) {
      node = find_or_add(node, path.substr(start, slash - start));
      mark_folder(node);
      start = slash + 1;
    }
    node = find_or_add(node, path.substr(start));
    if (!mark_file(node)) return std::nullopt;
    return node;
  }
  bool is_folder(std::uint32_t node) const { return nodes_[node].is_folder; }

 private:
  // A slot holds a node number in its low half and the high half of the node's
  // hash above it, so most probes never touch a node; 0 is free, as the top node
  // never sits in a slot.
  static constexpr std::uint64_t kEmpty = 0;
  static constexpr std::uint64_t kTagMask = 0xFFFFFFFF00000000ull;

  struct Node {
    const char* name_data = nullptr;
    std::uint32_t name_size = 0;  // a segment of a checked path is a few hundred bytes
    std::uint32_t parent = kTop;
    bool is_file = false;
    bool is_folder = false;

    std::string_view name() const { return {name_data, name_size}; }
  };

  static std::uint64_t hash_of(std::uint32_t parent, std::string_view name) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull * (std::uint64_t{parent} + 1) ^ name.size();
    for_each_folded_word(name, [&](std::uint64_t word) {
      h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 29;
    });
    // splitmix64's finalizer, so the low bits that pick a slot depend on every byte.
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
  }

  void grow() {
    std::vector<std::uint64_t> slots(slots_.size() * 2, kEmpty);
    const std::size_t mask = slots.size() - 1;
    for (std::uint32_t index = 1; index < nodes_.size(); ++index) {
      const std::uint64_t hash = hash_of(nodes_[index].parent, nodes_[index].name());
      std::size_t slot = hash & mask;
      while (slots[slot] != kEmpty) slot = (slot + 1) & mask;
      slots[slot] = (hash & kTagMask) | index;
    }
    slots_ = std::move(slots);
  }

  std::vector<Node> nodes_;
  std::vector<std::uint64_t> slots_;
};

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

RuleResult check_access(const CatalogGame& game, const Access& access) {
  if (auto locked = check_text_length("an access rule's locked text", access.locked, 1, kLockedMax); !locked) {
    return locked;
  }
  if (access.who == Who::Game) {
    if (!access.api) return broken(game.id + ": a game that decides who plays names its api");
    if (auto api = check_https_origin(*access.api); !api) return api;
    if (!uses_accounts(game.id)) return broken(game.id + ": only a game with Orvane accounts can say who plays it");
    if (access.waitlist) {
      if (auto api = check_https_address(access.waitlist->api); !api) return api;
      if (auto page = check_https_url(access.waitlist->page); !page) return page;
    }
  } else {
    if (access.api) return broken(game.id + ": only a game that decides who plays names an api");
    if (access.waitlist) return broken(game.id + ": only a game that decides who plays has a waitlist");
  }
  if (access.offer) {
    if (auto label = check_text_length("an offer's label", access.offer->label, 1, kOfferLabelMax); !label) {
      return label;
    }
    if (auto url = check_https_url(access.offer->url); !url) return url;
  }
  return {};
}

RuleResult check_game(const CatalogGame& game) {
  if (auto id = check_game_id(game.id); !id) return id;
  if (auto name = check_text_length("a game's name", game.name, 1, kNameMax); !name) return name;
  if (auto tagline = check_text_length("a tagline", game.tagline, 0, kTaglineMax); !tagline) return tagline;
  if (auto description = check_text_length("a description", game.description, 0, kDescriptionMax); !description) {
    return description;
  }
  if (game.cover) {
    if (auto sha256 = check_sha256(game.cover->sha256); !sha256) return sha256;
    if (game.cover->size > kCoverSizeMax) return broken(game.id + ": a cover is at most 4 MiB");
  }
  if (game.website) {
    if (auto website = check_https_url(*game.website); !website) return website;
  }
  if (game.access) {
    if (auto access = check_access(game, *game.access); !access) return access;
  }
  if (game.web.has_value() == game.native.has_value()) {
    return broken(game.id + " is not either a web game or a native game");
  }
  if (game.web) return check_https_url(game.web->url);
  if (auto channel = check_channel(game.native->channel); !channel) return channel;
  if (game.native->platforms.empty()) return broken(game.id + " publishes for no platform");
  return {};
}

}  // namespace

bool is_identifier(std::string_view text, std::size_t max) {
  if (text.empty() || text.size() > max) return false;
  const auto is_lower_alnum = [](char c) { return (c >= 'a' && c <= 'z') || is_ascii_digit(c); };
  if (!is_lower_alnum(text[0])) return false;
  return std::all_of(text.begin() + 1, text.end(), [&](char c) { return is_lower_alnum(c) || c == '-'; });
}

RuleResult check_game_id(std::string_view id) {
  if (is_identifier(id, kGameIdMax)) return {};
  return broken("game id " + quoted(id) + " is not lowercase letters, digits and dashes");
}

RuleResult check_channel(std::string_view channel) {
  if (is_identifier(channel, kChannelMax)) return {};
  return broken("channel " + quoted(channel) + " is not lowercase letters, digits and dashes");
}

RuleResult check_text_length(std::string_view label, std::string_view text, std::size_t min, std::size_t max) {
  const std::size_t count = platform::unicode::code_point_count(text);
  if (count < min) return broken(std::string(label) + " is empty");
  if (count > max) return broken(std::string(label) + " is longer than " + std::to_string(max) + " characters");
  return {};
}

RuleResult check_https_url(std::string_view text) {
  const auto url = parse_url(text);
  if (url && url->scheme() == "https") return {};
  return broken(quoted(text) + " is not an https URL");
}

RuleResult check_https_address(std::string_view text) {
  const auto url = parse_url(text);
  if (!url) return broken(quoted(text) + " is not a URL");
  if (has_https_or_loopback_scheme(*url) && !url->query() && !url->fragment()) return {};
  return broken(quoted(text) + " is not an https address");
}

RuleResult check_https_origin(std::string_view text) {
  const auto url = parse_url(text);
  if (!url) return broken(quoted(text) + " is not a URL");
  if (has_https_or_loopback_scheme(*url) && url->path() == "/" && !url->query()) return {};
  return broken(quoted(text) + " is not an https origin");
}

RuleResult check_release_path(std::string_view path) {
  if (path.empty()) return broken("is empty");
  const PathScan scan = scan_path(path);
  if (utf16_units(path, scan.ascii) > kPathMax) return broken("is longer than 1024 characters");
  if (!scan.ascii && !platform::unicode::is_nfc(path)) return broken("is not in Unicode normal form C");
  if (scan.has_forbidden) return broken("contains a character some systems do not allow in a file name");
  if (path.front() == '/') return broken("is absolute");
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (auto checked = check_segment(segment, scan.ascii); !checked) return checked;
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

RuleResult check_file_list(const std::vector<ReleaseFile>& files) {
  // Lower-cased forms of the paths that are not all ASCII; a deque never moves
  // them, so the tree's names stay valid.
  std::deque<std::string> unicode_lowered;
  PathTree tree(files.size());
  std::vector<std::uint32_t> file_nodes;
  file_nodes.reserve(files.size());
  for (const ReleaseFile& file : files) {
    std::string_view path = file.path;
    if (!is_ascii(path)) path = unicode_lowered.emplace_back(platform::unicode::to_lower(path));
    const std::optional<std::uint32_t> node = tree.add_file(path);
    if (!node) return broken(file.path + " appears twice (letter case is ignored)");
    file_nodes.push_back(*node);
  }

  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!tree.is_folder(file_nodes[i])) continue;
    const std::string& path = files[i].path;
    const std::string lowered = is_ascii(path) ? ascii_lower(path) : platform::unicode::to_lower(path);
    return broken(lowered + " is both a file and a folder");
  }
  return {};
}

bool is_version_folder_name(std::string_view text) {
  if (text.empty() || text.size() > kVersionFolderMax) return false;
  if (text == "." || text == "..") return false;
  return std::all_of(text.begin(), text.end(), is_version_char);
}

namespace {

// The rules of a release before its files, in validate_release's order.
RuleResult check_release_head(const Release& release) {
  if (release.schema != 1 || release.kind != "release") return broken("it is not a release document of schema 1");
  if (auto game = check_game_id(release.game); !game) return game;
  if (auto channel = check_channel(release.channel); !channel) return channel;
  if (!is_version(release.version)) {
    return broken("version " + quoted(release.version) + " is not letters, digits, dots, plus signs and dashes");
  }
  if (release.source) {
    if (auto source = check_text_length("source", *release.source, 0, kSourceMax); !source) return source;
  }
  const std::vector<std::string>& args = release.launch.args;
  if (args.size() > kLaunchArgsMax) return broken("launch has more than 64 arguments");
  for (const std::string& arg : args) {
    if (auto checked = check_text_length("a launch argument", arg, 0, kLaunchArgMax); !checked) return checked;
  }
  return {};
}

}  // namespace

RuleResult validate_release(const Release& release) {
  if (auto head = check_release_head(release); !head) return head;
  if (release.files.empty() || release.files.size() > kFilesMax) {
    return broken("a release lists between 1 and 100000 files");
  }
  for (const ReleaseFile& file : release.files) {
    if (auto checked = check_release_file(file); !checked) return checked;
  }
  if (auto list = check_file_list(release.files); !list) return list;
  if (auto launch = check_release_path(release.launch.path); !launch) return broken("launch path " + launch.error());
  return check_launch_target(release);
}

struct StreamedReleaseCheck::Paths {
  // Each path's lower-cased form, copied: the tree's names point into these blocks.
  static constexpr std::size_t kBlock = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks;
  std::size_t used = kBlock;
  PathTree tree{0};
  std::vector<std::uint32_t> file_nodes;

  std::string_view keep(std::string_view text) {
    if (text.size() > kBlock) {
      blocks.insert(blocks.begin(), std::make_unique<char[]>(text.size()));
      std::memcpy(blocks.front().get(), text.data(), text.size());
      return {blocks.front().get(), text.size()};
    }
    if (kBlock - used < text.size()) {
      blocks.push_back(std::make_unique<char[]>(kBlock));
      used = 0;
    }
    char* at = blocks.back().get() + used;
    std::memcpy(at, text.data(), text.size());
    used += text.size();
    return {at, text.size()};
  }
};

StreamedReleaseCheck::StreamedReleaseCheck(const Launch& launch, Platform platform)
    : paths_(std::make_unique<Paths>()), launch_path_(launch.path), platform_(platform) {
  bundle_ = is_darwin(platform) && ends_with(launch_path_, ".app");
}

StreamedReleaseCheck::~StreamedReleaseCheck() = default;

void StreamedReleaseCheck::add(const ReleaseFile& file) {
  ++count_;
  if (broken_ || count_ > kFilesMax) {
    broken_ = true;
    return;
  }
  if (!check_release_file(file)) {
    broken_ = true;
    return;
  }
  std::string lowered;
  std::string_view path = file.path;
  if (!is_ascii(path)) path = lowered = platform::unicode::to_lower(path);
  path = paths_->keep(path);
  const std::optional<std::uint32_t> node = paths_->tree.add_file(path);
  if (!node) {
    broken_ = true;
    return;
  }
  paths_->file_nodes.push_back(*node);
  if (bundle_) {
    if (file.path.size() > launch_path_.size() && file.path[launch_path_.size()] == '/' &&
        starts_with(file.path, launch_path_))
      launch_found_ = true;
  } else if (!launch_found_ && file.path == launch_path_) {
    launch_found_ = true;
    launch_executable_ = file.executable;
  }
}

bool StreamedReleaseCheck::passes(const Release& release) const {
  if (broken_ || count_ == 0 || !check_release_head(release)) return false;
  for (const std::uint32_t node : paths_->file_nodes) {
    if (paths_->tree.is_folder(node)) return false;
  }
  if (!check_release_path(launch_path_)) return false;
  if (!launch_found_) return false;
  return bundle_ || is_windows(platform_) || launch_executable_;
}

RuleResult validate_catalog(const Catalog& catalog) {
  if (catalog.schema != 1 || catalog.kind != "catalog") return broken("it is not a catalog document of schema 1");
  if (catalog.games.size() > kGamesMax) return broken("a catalog lists at most 200 games");
  std::unordered_set<std::string_view> seen_ids;
  seen_ids.reserve(catalog.games.size());
  for (const CatalogGame& game : catalog.games) {
    if (auto checked = check_game(game); !checked) return checked;
    if (!seen_ids.insert(game.id).second) return broken(game.id + " appears twice: game ids must be unique");
  }
  return {};
}

bool uses_accounts(std::string_view game_id) {
  return std::find(session_games::kIds.begin(), session_games::kIds.end(), game_id) != session_games::kIds.end();
}

}  // namespace launcher_core::schema
