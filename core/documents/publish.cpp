/*
 * Builds a catalog from a source text: build_catalog parses it to a Value tree, swaps each game's
 * cover path for a record computed from the file's bytes, reads the game through the tables here
 * and finally checks the whole catalog against the rules. The tables mirror those of the streaming
 * catalog reader but work on values already parsed, so their errors are bare messages without a
 * position. Each reader returns a Status or an expected value, and the first failure ends the
 * build with no partial catalog returned.
 */
#include "core/documents/publish.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "core/base/hash.hpp"
#include "core/documents/schema.hpp"
#include "platform/json/record.hpp"
#include "platform/unicode/unicode.hpp"

namespace launcher_core::publish {
namespace json = platform::json;
using json::Value;

namespace {

using Status = tl::expected<void, ValueError>;

// ValueError is a plain string, so the result converts to a Status as well as to any expected that
// carries a ValueError.
tl::unexpected<ValueError> failure(std::string message) { return tl::unexpected(std::move(message)); }

template <class T>
struct ValueField {
  // Compared exactly, letter case included.
  std::string_view key;
  // A plain function pointer, which captureless lambdas convert to; this lets the tables be
  // constexpr.
  Status (*read)(const Value&, T&);
  // An entry that leaves this out is required.
  bool optional = false;
};

template <class T, std::size_t N>
struct ValueRecord {
  // Used when the value is neither an object nor an array.
  std::string_view expecting;
  // Used when an array ends before a required field.
  std::string_view array_form;
  // The order is part of the format: it gives each field's index in array form and decides which
  // missing field is reported first.
  std::array<ValueField<T>, N> fields;
};

// A record in object form (members in their order, then the first missing
// required field in declared order) or array form (one element per field).
template <class T, std::size_t N>
Status read_record(const Value& value, const ValueRecord<T, N>& record, T& out) {
  if (value.is_object()) {
    std::array<bool, N> seen{};
    // Walking the members rather than the fields makes errors follow the order of the source. A
    // key that matches no field is skipped without error. On failure, out may already hold the
    // members read before.
    for (const Value::Member& member : value.as_object()) {
      for (std::size_t i = 0; i < N; ++i) {
        if (record.fields[i].key != member.key) continue;
        if (auto read = record.fields[i].read(member.value, out); !read) return read;
        seen[i] = true;
        break;
      }
    }
    // Runs after all members are read, so a malformed member is reported ahead of a missing one.
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && !record.fields[i].optional) return failure(json::missing_field(record.fields[i].key));
    }
    return {};
  }
  if (value.is_array()) {
    const Value::Array& elements = value.as_array();
    for (std::size_t i = 0; i < N; ++i) {
      // Optional fields past the end keep their value in out. For Access, ["game", null, "Soon"]
      // is enough, as waitlist and offer are optional; for Cover, an array of two elements fails
      // at index 2, and 2 is the length reported.
      if (i >= elements.size()) {
        if (record.fields[i].optional) continue;
        return failure(json::invalid_length(i, record.array_form));
      }
      if (auto read = record.fields[i].read(elements[i], out); !read) return read;
    }
    // Checked last, so a bad element within the first N is reported before the surplus.
    if (elements.size() > N) return failure(json::invalid_length(elements.size(), "fewer elements in array"));
    return {};
  }
  return failure(json::invalid_type(value.describe(), record.expecting));
}

// Null clears out. Any other value is read into a fresh T and moved over only on success, so a
// failed read leaves out as it was and no old members mix with new ones.
template <class T, std::size_t N>
Status read_optional_record(const Value& value, const ValueRecord<T, N>& record, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T read{};
  if (auto status = read_record(value, record, read); !status) return status;
  out = std::move(read);
  return {};
}

// Gives the out-parameter reader the returning form that the public readers need; null comes back
// as a successful result holding nothing.
template <class T, std::size_t N>
tl::expected<std::optional<T>, ValueError> optional_record_from_value(const Value& value,
                                                                     const ValueRecord<T, N>& record) {
  std::optional<T> out;
  if (auto status = read_optional_record(value, record, out); !status) return tl::unexpected(status.error());
  return out;
}

Status read_string(const Value& value, std::string& out) {
  if (!value.is_string()) return failure(json::invalid_type(value.describe(), "a string"));
  out = value.as_string();
  return {};
}

// Reads into a local first, so a value of the wrong type does not disturb out.
Status read_optional_string(const Value& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  std::string text;
  if (auto status = read_string(value, text); !status) return status;
  out = std::move(text);
  return {};
}

Status read_u64(const Value& value, std::uint64_t& out) {
  // A value that is not a number takes the nullopt branch, so as_number is not called on it.
  if (const auto taken = value.is_number() ? json::unsigned_value(value.as_number()) : std::nullopt) {
    out = *taken;
    return {};
  }
  // Separates a number of signed kind that does not convert, reported as an invalid value, from a
  // wrong type such as the string "5", reported as an invalid type.
  if (value.is_number() && value.as_number().kind == json::Number::Kind::Signed) {
    return failure(json::invalid_value(value.describe(), "u64"));
  }
  return failure(json::invalid_type(value.describe(), "u64"));
}

// The name of an enumeration value: a string, or an object of one key whose
// value is null. `match` turns the name into the value or a message.
template <class E, class Match>
tl::expected<E, ValueError> enumeration_from_value(const Value& value, Match match) {
  if (value.is_string()) return match(value.as_string());
  if (!value.is_object()) return tl::unexpected(json::invalid_type(value.describe(), "string or map"));
  const Value::Object& members = value.as_object();
  if (members.size() != 1) return tl::unexpected(json::invalid_value("map", "map with a single key"));
  // The name is matched before its value is looked at. {"image/png": null} reads like "image/png";
  // {"image/gif": 1} fails for its name, and {"image/png": 1} fails because 1 is not null.
  auto matched = match(members.front().key);
  if (!matched) return matched;
  if (!members.front().value.is_null()) {
    return tl::unexpected(json::invalid_type(members.front().value.describe(), "unit"));
  }
  return matched;
}

// Adapts a reader that returns its value to the out-parameter form that table entries call; out
// changes only on success.
template <class E, class FromValue>
Status read_enumeration(const Value& value, E& out, FromValue from_value) {
  auto read = from_value(value);
  if (!read) return tl::unexpected(std::move(read.error()));
  out = *read;
  return {};
}

// An empty array gives an empty list and repeated platforms are kept. If an element fails, out
// holds the ones before it, which is harmless to build_catalog because it drops the game.
Status read_platforms(const Value& value, std::vector<Platform>& out) {
  if (!value.is_array()) return failure(json::invalid_type(value.describe(), "a sequence"));
  out.clear();
  for (const Value& element : value.as_array()) {
    auto platform = platform_from_value(element);
    if (!platform) return tl::unexpected(std::move(platform.error()));
    out.push_back(*platform);
  }
  return {};
}

// This table also reads back what cover_value writes, so keys and types must agree between the
// two.
constexpr ValueRecord<Cover, 3> kCover{
    "struct Cover",
    "struct Cover with 3 elements",
    {{
        {"sha256", [](const Value& v, Cover& c) { return read_string(v, c.sha256); }},
        {"size", [](const Value& v, Cover& c) { return read_u64(v, c.size); }},
        {"type", [](const Value& v, Cover& c) { return read_enumeration(v, c.type, image_type_from_value); }},
    }}};

constexpr ValueRecord<Web, 1> kWeb{
    "struct Web", "struct Web with 1 element", {{{"url", [](const Value& v, Web& w) { return read_string(v, w.url); }}}}};

constexpr ValueRecord<Link, 2> kLink{
    "struct Link",
    "struct Link with 2 elements",
    {{
        {"label", [](const Value& v, Link& l) { return read_string(v, l.label); }},
        {"url", [](const Value& v, Link& l) { return read_string(v, l.url); }},
    }}};

constexpr ValueRecord<Waitlist, 2> kWaitlist{
    "struct Waitlist",
    "struct Waitlist with 2 elements",
    {{
        {"api", [](const Value& v, Waitlist& w) { return read_string(v, w.api); }},
        {"page", [](const Value& v, Waitlist& w) { return read_string(v, w.page); }},
    }}};

constexpr ValueRecord<Access, 5> kAccess{
    "struct Access",
    "struct Access with 5 elements",
    {{
        {"who", [](const Value& v, Access& a) { return read_enumeration(v, a.who, who_from_value); }},
        {"api", [](const Value& v, Access& a) { return read_optional_string(v, a.api); }, true},
        {"locked", [](const Value& v, Access& a) { return read_string(v, a.locked); }},
        {"waitlist", [](const Value& v, Access& a) { return read_optional_record(v, kWaitlist, a.waitlist); }, true},
        {"offer", [](const Value& v, Access& a) { return read_optional_record(v, kLink, a.offer); }, true},
    }}};

constexpr ValueRecord<Native, 2> kNative{
    "struct Native",
    "struct Native with 2 elements",
    {{
        {"channel", [](const Value& v, Native& n) { return read_string(v, n.channel); }},
        {"platforms", [](const Value& v, Native& n) { return read_platforms(v, n.platforms); }},
    }}};

// Here cover must already be a record or null. The path form of a catalog source is known to
// build_catalog alone, which replaces it before this table is used.
constexpr ValueRecord<CatalogGame, 9> kCatalogGame{
    "struct CatalogGame",
    "struct CatalogGame with 9 elements",
    {{
        {"id", [](const Value& v, CatalogGame& g) { return read_string(v, g.id); }},
        {"name", [](const Value& v, CatalogGame& g) { return read_string(v, g.name); }},
        {"tagline", [](const Value& v, CatalogGame& g) { return read_string(v, g.tagline); }},
        {"description", [](const Value& v, CatalogGame& g) { return read_string(v, g.description); }},
        {"cover", [](const Value& v, CatalogGame& g) { return read_optional_record(v, kCover, g.cover); }, true},
        {"website", [](const Value& v, CatalogGame& g) { return read_optional_string(v, g.website); }, true},
        {"web", [](const Value& v, CatalogGame& g) { return read_optional_record(v, kWeb, g.web); }, true},
        {"native", [](const Value& v, CatalogGame& g) { return read_optional_record(v, kNative, g.native); }, true},
        {"access", [](const Value& v, CatalogGame& g) { return read_optional_record(v, kAccess, g.access); }, true},
    }}};

// Puts a computed cover into the object form that kCover reads, so the finished game passes
// through one table whether or not it has a cover.
Value cover_value(const Cover& cover) {
  Value value = Value::object();
  value.set("sha256", Value(cover.sha256));
  value.set("size", Value(cover.size));
  value.set("type", Value(std::string(image_type_name(cover.type))));
  return value;
}

}  // namespace

// Checks form and types only; the catalog rules need the whole catalog and run at the end of
// build_catalog.
tl::expected<CatalogGame, ValueError> catalog_game_from_value(const Value& value) {
  CatalogGame game;
  if (auto status = read_record(value, kCatalogGame, game); !status) return tl::unexpected(status.error());
  return game;
}

tl::expected<std::optional<Cover>, ValueError> cover_from_value(const Value& value) {
  return optional_record_from_value(value, kCover);
}

tl::expected<std::optional<Web>, ValueError> web_from_value(const Value& value) {
  return optional_record_from_value(value, kWeb);
}

tl::expected<std::optional<Native>, ValueError> native_from_value(const Value& value) {
  return optional_record_from_value(value, kNative);
}

tl::expected<std::optional<Access>, ValueError> access_from_value(const Value& value) {
  return optional_record_from_value(value, kAccess);
}

tl::expected<std::optional<Waitlist>, ValueError> waitlist_from_value(const Value& value) {
  return optional_record_from_value(value, kWaitlist);
}

tl::expected<std::optional<Link>, ValueError> link_from_value(const Value& value) {
  return optional_record_from_value(value, kLink);
}

// The lambda wraps the result in an expected because enumeration_from_value tests the match for
// failure; match_who_name itself never fails, so only a wrong shape gives an error.
tl::expected<Who, ValueError> who_from_value(const Value& value) {
  return enumeration_from_value<Who>(value, [](std::string_view name) -> tl::expected<Who, ValueError> {
    return match_who_name(name);
  });
}

tl::expected<ImageType, ValueError> image_type_from_value(const Value& value) {
  return enumeration_from_value<ImageType>(value, match_image_type_name);
}

tl::expected<Platform, ValueError> platform_from_value(const Value& value) {
  return enumeration_from_value<Platform>(value, match_platform_name);
}

// Keeps the last component that counts and takes what follows its final dot.
// "art/./pic.final.PNG/" has the components art, ".", pic.final.PNG and an empty one, so the
// result is "PNG", with its case kept.
std::string cover_extension(std::string_view path) {
  std::string_view last;
  bool any = false;
  std::size_t start = 0;
  // The test includes the end of the path, so an empty path or one ending in a slash gives one
  // empty component, which is skipped; the break on npos ends the loop.
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") {
      last = component;
      any = true;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (!any || last == "..") return {};
  const std::size_t dot = last.rfind('.');
  // A dot at index 0 starts a hidden name, so ".png" has no extension while ".a.png" has "png". A
  // name that ends in a dot also gives an empty result.
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(last.substr(dot + 1));
}

// Goes by the name alone; the bytes of the image are not consulted.
std::optional<ImageType> image_type_from_extension(std::string_view extension) {
  const std::string lowered = platform::unicode::to_lower(extension);
  if (lowered == "jpg" || lowered == "jpeg") return ImageType::Jpeg;
  if (lowered == "png") return ImageType::Png;
  if (lowered == "webp") return ImageType::Webp;
  return std::nullopt;
}

tl::expected<BuiltCatalog, std::string> build_catalog(std::string_view source, Timestamp issued_at,
                                                      const CoverReader& read_cover) {
  // Repeated keys are settled during parsing, with the last one kept, so the steps below see each
  // key once.
  auto parsed = json::parse_document(source, json::Input::Text, json::DuplicateKeys::KeepLast);
  if (!parsed) return tl::unexpected("catalog.json: " + parsed.error().text());
  // The pointer leads into parsed, which must stay alive and unchanged until the loop over the
  // games ends.
  const Value* games = parsed->is_object() ? parsed->find("games") : nullptr;
  if (games == nullptr || !games->is_array()) return tl::unexpected(std::string("catalog.json lists no games"));

  BuiltCatalog built;
  built.catalog.schema = 1;
  built.catalog.kind = "catalog";
  built.catalog.issued_at = std::move(issued_at);
  for (const Value& source_game : games->as_array()) {
    if (!source_game.is_object()) return tl::unexpected(std::string("a game in catalog.json is not an object"));
    // A copy, because the cover is taken out and replaced while the parsed source stays constant.
    Value game = source_game;
    if (std::optional<Value> path_value = game.take("cover")) {
      if (!path_value->is_string()) return tl::unexpected(std::string("a cover is the path of an image file"));
      const std::string& path = path_value->as_string();
      // The type is settled before the file is read, so a path with an unsupported extension never
      // reaches the cover reader.
      const std::optional<ImageType> type = image_type_from_extension(cover_extension(path));
      if (!type) return tl::unexpected(path + ": a cover is a .jpg, .png or .webp");
      auto bytes = read_cover(path);
      if (!bytes) return tl::unexpected(path + ": " + bytes.error());
      // Hash and size come from the same bytes, so they describe one content even if the file
      // changes later.
      const Cover cover{hash::sha256_hex(*bytes), bytes->size(), *type};
      built.cover_objects.insert_or_assign(cover.sha256, path);
      game.set("cover", cover_value(cover));
    }
    // Members that the table does not know are dropped here and do not reach the built catalog.
    auto read = catalog_game_from_value(game);
    if (!read) return tl::unexpected(std::move(read.error()));
    built.catalog.games.push_back(std::move(*read));
  }
  // Runs once all games are in, so the rules see the complete catalog; their message is passed on
  // unchanged.
  if (auto rules = schema::validate_catalog(built.catalog); !rules) return tl::unexpected(std::move(rules.error()));
  return built;
}

}  // namespace launcher_core::publish
