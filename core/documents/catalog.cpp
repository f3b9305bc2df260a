/*
 * Turns catalog JSON into Catalog values with one constant table per struct, each entry pairing a
 * key with a captureless lambda that reads that member in place. Control starts at read_catalog,
 * goes through the games list into each game's table, and from there into the nested tables, which
 * stand above the tables whose lambdas name them. The readers share one json::Reader and report
 * success as a bool; read_value and read_document turn that into an expected value or error. Form
 * and types are settled here, while the catalog rules are a separate later step.
 */
#include "core/documents/catalog.hpp"

#include "core/documents/timestamp_json.hpp"
#include "platform/json/record.hpp"

namespace launcher_core {
namespace json = platform::json;
namespace {

// The two lists are parallel: the name at an index stands for the value at the same index. A new
// image type needs an entry in both, at the same place, and a larger count.
constexpr json::NameTable<ImageType, 3> kImageTypes{{"image/jpeg", "image/png", "image/webp"},
                                                    {ImageType::Jpeg, ImageType::Png, ImageType::Webp}};

// Entry order matters as well as the keys, because a record may also come as an array, with the
// hash first, then the size, then the type. The keys, order and texts are repeated in the value
// tables of publish.cpp, so change both together or a built catalog will be read by other rules
// than a published one.
constexpr json::Record<Cover, 3> kCover{
    "struct Cover",
    "struct Cover with 3 elements",
    {{
        {"sha256", [](json::Reader& r, Cover& c) { return r.read_string(c.sha256); }},
        {"size", [](json::Reader& r, Cover& c) { return r.read_u64(c.size); }},
        {"type", [](json::Reader& r, Cover& c) { return read_image_type(r, c.type); }},
    }}};

constexpr json::Record<Web, 1> kWeb{
    "struct Web", "struct Web with 1 element", {{{"url", [](json::Reader& r, Web& w) { return r.read_string(w.url); }}}}};

constexpr json::Record<Link, 2> kLink{
    "struct Link",
    "struct Link with 2 elements",
    {{
        {"label", [](json::Reader& r, Link& l) { return r.read_string(l.label); }},
        {"url", [](json::Reader& r, Link& l) { return r.read_string(l.url); }},
    }}};

constexpr json::Record<Waitlist, 2> kWaitlist{
    "struct Waitlist",
    "struct Waitlist with 2 elements",
    {{
        {"api", [](json::Reader& r, Waitlist& w) { return r.read_string(w.api); }},
        {"page", [](json::Reader& r, Waitlist& w) { return r.read_string(w.page); }},
    }}};

// A trailing true marks a member that may be absent; who and locked have none and are required.
constexpr json::Record<Access, 5> kAccess{
    "struct Access",
    "struct Access with 5 elements",
    {{
        {"who", [](json::Reader& r, Access& a) { return read_who(r, a.who); }},
        {"api", [](json::Reader& r, Access& a) { return json::read_optional_string(r, a.api); }, true},
        {"locked", [](json::Reader& r, Access& a) { return r.read_string(a.locked); }},
        {"waitlist", [](json::Reader& r, Access& a) { return json::read_optional_record(r, kWaitlist, a.waitlist); }, true},
        {"offer", [](json::Reader& r, Access& a) { return json::read_optional_record(r, kLink, a.offer); }, true},
    }}};

constexpr json::Record<Native, 2> kNative{
    "struct Native",
    "struct Native with 2 elements",
    {{
        {"channel", [](json::Reader& r, Native& n) { return r.read_string(n.channel); }},
        {"platforms", [](json::Reader& r, Native& n) { return json::read_list(r, n.platforms, read_platform); }},
    }}};

constexpr json::Record<CatalogGame, 9> kCatalogGame{
    "struct CatalogGame",
    "struct CatalogGame with 9 elements",
    {{
        {"id", [](json::Reader& r, CatalogGame& g) { return r.read_string(g.id); }},
        {"name", [](json::Reader& r, CatalogGame& g) { return r.read_string(g.name); }},
        {"tagline", [](json::Reader& r, CatalogGame& g) { return r.read_string(g.tagline); }},
        {"description", [](json::Reader& r, CatalogGame& g) { return r.read_string(g.description); }},
        {"cover", [](json::Reader& r, CatalogGame& g) { return json::read_optional_record(r, kCover, g.cover); }, true},
        {"website", [](json::Reader& r, CatalogGame& g) { return json::read_optional_string(r, g.website); }, true},
        {"web", [](json::Reader& r, CatalogGame& g) { return json::read_optional_record(r, kWeb, g.web); }, true},
        {"native", [](json::Reader& r, CatalogGame& g) { return json::read_optional_record(r, kNative, g.native); }, true},
        {"access", [](json::Reader& r, CatalogGame& g) { return json::read_optional_record(r, kAccess, g.access); }, true},
    }}};

// The schema number and the kind are only read as a u32 and a string here; any number or text of
// the right type gets through to the catalog rules.
constexpr json::Record<Catalog, 4> kCatalog{
    "struct Catalog",
    "struct Catalog with 4 elements",
    {{
        {"schema", [](json::Reader& r, Catalog& c) { return r.read_u32(c.schema); }},
        {"kind", [](json::Reader& r, Catalog& c) { return r.read_string(c.kind); }},
        {"issuedAt", [](json::Reader& r, Catalog& c) { return read_timestamp(r, c.issued_at); }},
        {"games", [](json::Reader& r, Catalog& c) { return read_catalog_games(r, c.games); }},
    }}};

}  // namespace

std::string_view image_type_name(ImageType type) { return kImageTypes.name_of(type); }

tl::expected<ImageType, std::string> match_image_type_name(std::string_view name) { return kImageTypes.match(name); }

// Cannot fail: "admins" gives Admins, while "Admins" or a name added later gives Other, since the
// comparison is exact.
Who match_who_name(std::string_view name) {
  if (name == "admins") return Who::Admins;
  if (name == "game") return Who::Game;
  return Who::Other;
}

bool read_image_type(json::Reader& reader, ImageType& out) { return json::read_enumeration(reader, kImageTypes, out); }

// Uses a callback in place of a NameTable, whose match can reject a name. The callback always
// returns true, so an unknown name reads as Other and the catalog stays readable.
bool read_who(json::Reader& reader, Who& out) {
  return json::read_enumeration(reader, out, [](json::Reader&, std::string_view name, Who& who) {
    who = match_who_name(name);
    return true;
  });
}

bool read_catalog_games(json::Reader& reader, std::vector<CatalogGame>& out) {
  return json::read_record_list(reader, kCatalogGame, out);
}

bool read_catalog(json::Reader& reader, Catalog& out) { return json::read_record(reader, kCatalog, out); }

// Reads at the reader's current position and leaves whatever follows to the caller, unlike
// read_catalog_document, which takes the whole text.
tl::expected<Catalog, json::Error> Catalog::from_json(json::Reader& reader) {
  return json::read_value<Catalog>(reader, read_catalog);
}

tl::expected<Catalog, json::Error> read_catalog_document(std::string_view text) {
  return json::read_document<Catalog>(text, json::Input::Text, read_catalog);
}

}  // namespace launcher_core
