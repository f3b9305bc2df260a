// The shipped-catalog compiler: a catalog source built with a cover reader that finds
// every path but those naming "missing", and the value readers run on its parsed games.
#include "core/documents/publish.hpp"
#include "fuzz/fuzz_support.hpp"

namespace json = platform::json;
namespace publish = launcher_core::publish;

namespace {

// Answers without touching the disk: the path's own bytes serve as the image, so "a.png" gives
// five bytes, and the path text alone decides whether the error branch is taken.
tl::expected<std::vector<std::uint8_t>, std::string> read_cover(std::string_view path) {
  if (path.find("missing") != std::string_view::npos) return tl::unexpected(std::string("entity not found"));
  return std::vector<std::uint8_t>(path.begin(), path.end());
}

// Each reader gets the same value whatever its kind, so it also meets shapes meant for the others.
void read_values(const json::Value& value) {
  (void)publish::catalog_game_from_value(value);
  (void)publish::cover_from_value(value);
  (void)publish::web_from_value(value);
  (void)publish::native_from_value(value);
  (void)publish::access_from_value(value);
  (void)publish::waitlist_from_value(value);
  (void)publish::link_from_value(value);
  (void)publish::who_from_value(value);
  (void)publish::image_type_from_value(value);
  (void)publish::platform_from_value(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz_support::text_of(data, size);
  (void)publish::build_catalog(text, launcher_core::Timestamp(), read_cover);

  // Parsed apart from build_catalog, so the value readers run even on a source that it refuses.
  const auto parsed = json::parse_document(text, json::Input::Text);
  if (!parsed) return 0;
  read_values(*parsed);
  const json::Value* games = parsed->is_object() ? parsed->find("games") : nullptr;
  if (games == nullptr || !games->is_array()) return 0;
  for (const json::Value& game : games->as_array()) {
    read_values(game);
    // A game that is no object has been through read_values already but has no members to walk.
    if (!game.is_object()) continue;
    for (const json::Value::Member& member : game.as_object()) read_values(member.value);
  }
  (void)publish::cover_extension(text);
  return 0;
}
