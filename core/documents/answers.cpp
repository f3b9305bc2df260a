/*
 * Turns JSON replies into sessions, game API sessions, details, standings and waitlist places. The
 * plain structs are described by constant record tables handed to json::read_record. WaitlistPlace
 * has its own path: read_waitlist_place picks the object or array form, the reader for that form
 * finds the status and keeps the rest aside, and build_place makes the variant from both. The
 * bool-returning functions leave their error in the reader, and the outer functions turn the
 * outcome into expected values.
 */
#include "core/documents/answers.hpp"

#include <array>

#include "platform/json/record.hpp"
#include "platform/json/value.hpp"

namespace launcher_core {
namespace json = platform::json;
namespace {

// Each row ties a JSON key to the field it fills. A new field needs its row, the 8 in the type and
// the 8 in the error text changed together; Session::match_field looks keys up in this same table.
constexpr json::Record<Session, 8> kSession{
    "struct Session",
    "struct Session with 8 elements",
    {{
        {"subject", [](json::Reader& r, Session& s) { return r.read_string(s.subject); }},
        {"game", [](json::Reader& r, Session& s) { return r.read_string(s.game); }},
        {"isAnonymous", [](json::Reader& r, Session& s) { return r.read_bool(s.is_anonymous); }},
        {"sessionToken", [](json::Reader& r, Session& s) { return json::read_optional_string(r, s.session_token); }, true},
        {"email", [](json::Reader& r, Session& s) { return json::read_optional_string(r, s.email); }, true},
        {"providers", [](json::Reader& r, Session& s) { return json::read_string_list(r, s.providers); }, true},
        {"providerEmail", [](json::Reader& r, Session& s) { return json::read_optional_string(r, s.provider_email); }, true},
        {"admin", [](json::Reader& r, Session& s) { return r.read_bool(s.admin); }, true},
    }}};

constexpr json::Record<GameApiSession, 2> kGameApiSession{
    "struct GameApiSession",
    "struct GameApiSession with 2 elements",
    {{
        {"api", [](json::Reader& r, GameApiSession& s) { return r.read_string(s.api); }},
        {"token", [](json::Reader& r, GameApiSession& s) { return r.read_string(s.token); }},
    }}};

constexpr json::Record<Detail, 1> kDetail{
    "struct Detail", "struct Detail with 1 element", {{{"code", [](json::Reader& r, Detail& d) { return r.read_string(d.code); }}}}};

constexpr json::Record<Standing, 1> kStanding{
    "struct Standing",
    "struct Standing with 1 element",
    {{{"canPlay", [](json::Reader& r, Standing& s) { return r.read_bool(s.can_play); }}}}};

// The position is the Status value: match_status returns the index, and build_place takes 0 as
// waiting, 1 as not joined and the rest as off. Reordering the names would change what a parsed
// reply means.
constexpr std::array<std::string_view, 3> kStatusNames{"waiting", "notJoined", "off"};
constexpr std::string_view kPlaceExpecting = "internally tagged enum WaitlistPlace";
constexpr std::string_view kWaitingArrayForm = "struct variant WaitlistPlace::Waiting with 2 elements";

std::string elements_in_sequence(std::size_t count) {
  return count == 1 ? "1 element in sequence" : std::to_string(count) + " elements in sequence";
}

// An unsigned 64-bit integer from buffered content.
tl::expected<std::uint64_t, std::string> content_u64(const json::Value& value) {
  if (value.is_number()) {
    const json::Number& number = value.as_number();
    if (const auto taken = json::unsigned_value(number)) return *taken;
    // A signed number that does not convert counts as the right type with a bad value; a number of
    // another kind that does not convert falls through to the type error, as a string would.
    if (number.kind == json::Number::Kind::Signed) return tl::unexpected(json::invalid_value(value.describe(), "u64"));
  }
  return tl::unexpected(json::invalid_type(value.describe(), "u64"));
}

// Builds the variant from the members (or elements) kept aside while the tag was
// looked for.
tl::expected<WaitlistPlace, std::string> build_place(WaitlistPlace::Status status, const json::Value& content) {
  // The two states without fields accept an array only when nothing follows the status: ["off", 3]
  // leaves one element and fails with length 1. In the object form extra members are ignored.
  if (status != 0) {
    if (content.is_array() && !content.as_array().empty()) {
      return tl::unexpected(json::invalid_length(content.as_array().size(), elements_in_sequence(0)));
    }
    if (status == 1) return WaitlistPlace{WaitlistPlace::NotJoined{}};
    return WaitlistPlace{WaitlistPlace::Off{}};
  }
  WaitlistPlace::Waiting waiting;
  if (content.is_array()) {
    const json::Value::Array& elements = content.as_array();
    std::uint64_t* fields[] = {&waiting.place, &waiting.of};
    for (std::size_t i = 0; i < 2; ++i) {
      // Elements go by position, place and then of: ["waiting", 3, 40] gives place 3 and of 40,
      // while ["waiting", 3] fails at i = 1 with length 1.
      if (i >= elements.size()) return tl::unexpected(json::invalid_length(i, kWaitingArrayForm));
      auto number = content_u64(elements[i]);
      if (!number) return tl::unexpected(std::move(number.error()));
      *fields[i] = *number;
    }
    if (elements.size() > 2) return tl::unexpected(json::invalid_length(elements.size(), elements_in_sequence(2)));
    return WaitlistPlace{waiting};
  }
  bool has_place = false, has_of = false;
  // The content is an object here, as the two readers build no other kind besides an array.
  // Unknown members are skipped whatever their value, and a repeated place or of is an error even
  // if both values agree.
  for (const json::Value::Member& member : content.as_object()) {
    const bool is_place = member.key == "place";
    if (!is_place && member.key != "of") continue;
    bool& seen = is_place ? has_place : has_of;
    if (seen) return tl::unexpected(json::duplicate_field(member.key));
    seen = true;
    auto number = content_u64(member.value);
    if (!number) return tl::unexpected(std::move(number.error()));
    (is_place ? waiting.place : waiting.of) = *number;
  }
  if (!has_place) return tl::unexpected(json::missing_field("place"));
  if (!has_of) return tl::unexpected(json::missing_field("of"));
  return WaitlistPlace{waiting};
}

bool read_status(json::Reader& reader, WaitlistPlace::Status& out) {
  std::string_view name;
  if (!reader.read_string_view(name, "variant identifier")) return false;
  auto status = WaitlistPlace::match_status(name);
  if (!status) {
    reader.fail(std::move(status.error()));
    return reader.fix_position();
  }
  out = *status;
  return true;
}

// The object form: `status` anywhere, every other member kept aside as read.
bool read_tagged_object(json::Reader& reader, std::optional<WaitlistPlace::Status>& status, json::Value& content) {
  // Once enter() has succeeded, each way out goes through leave_object or leave_object_failed; the
  // array reader keeps the same pairing with its own calls.
  if (!reader.enter()) return false;
  // The fields cannot be interpreted until the status is known, and it may come last: {"place": 3,
  // "of": 40, "status": "waiting"} first puts two members into content, then sets status to 0.
  content = json::Value::object();
  json::Value::Object& members = content.as_object();
  for (;;) {
    bool more = false;
    std::string_view key;
    if (!reader.next_key(more, key)) return reader.leave_object_failed();
    if (!more) break;
    if (key == "status") {
      // A second status fails before its value is read, so even the same value twice is refused.
      if (status) {
        reader.fail(json::duplicate_field("status"));
        return reader.leave_object_failed();
      }
      WaitlistPlace::Status value = 0;
      if (!reader.colon() || !read_status(reader, value)) return reader.leave_object_failed();
      status = value;
      continue;
    }
    json::Value::Member& member = members.emplace_back();
    // The key is copied because the member outlives this round, while key is overwritten by the
    // next next_key call.
    member.key.assign(key);
    // Repeated keys are not filtered at this point, neither by emplace_back nor inside the kept
    // value, so build_place still sees a second place or of and can report it.
    if (!reader.colon() || !json::parse_value(reader, member.value, json::DuplicateKeys::KeepAll)) {
      return reader.leave_object_failed();
    }
  }
  if (!status) {
    reader.fail(json::missing_field("status"));
    return reader.leave_object_failed();
  }
  return reader.leave_object() || reader.fix_position();
}

// The array form: the status first, then the variant's own elements.
bool read_tagged_array(json::Reader& reader, std::optional<WaitlistPlace::Status>& status, json::Value& content) {
  if (!reader.enter()) return false;
  bool more = false;
  if (!reader.next_element(more)) return reader.leave_array_failed();
  if (!more) {
    reader.fail(json::missing_field("status"));
    return reader.leave_array_failed();
  }
  WaitlistPlace::Status value = 0;
  if (!read_status(reader, value)) return reader.leave_array_failed();
  status = value;
  // The status is left out of content, so element 0 is already place, and the lengths build_place
  // reports do not count the status.
  content = json::Value::array();
  json::Value::Array& elements = content.as_array();
  for (;;) {
    if (!reader.next_element(more)) return reader.leave_array_failed();
    if (!more) break;
    if (!json::parse_value(reader, elements.emplace_back(), json::DuplicateKeys::KeepAll)) {
      return reader.leave_array_failed();
    }
  }
  return reader.leave_array() || reader.fix_position();
}

}  // namespace

std::size_t Session::match_field(std::string_view key) { return json::match_field(kSession, key); }

tl::expected<WaitlistPlace::Status, std::string> WaitlistPlace::match_status(std::string_view name) {
  // The match is exact, case included: "notJoined" gives 1, while "notjoined" gives the
  // unknown-variant error, which is handed the known names.
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    if (kStatusNames[i] == name) return static_cast<Status>(i);
  }
  return tl::unexpected(json::unknown_variant(name, kStatusNames));
}

bool read_session(json::Reader& reader, Session& out) { return json::read_record(reader, kSession, out); }

bool read_game_api_session(json::Reader& reader, GameApiSession& out) {
  return json::read_record(reader, kGameApiSession, out);
}

bool read_detail(json::Reader& reader, Detail& out) { return json::read_record(reader, kDetail, out); }

bool read_standing(json::Reader& reader, Standing& out) { return json::read_record(reader, kStanding, out); }

bool read_waitlist_place(json::Reader& reader, WaitlistPlace& out) {
  const int next = reader.peek();
  std::optional<WaitlistPlace::Status> status;
  json::Value content;
  if (next == '{') {
    if (!read_tagged_object(reader, status, content)) return false;
  } else if (next == '[') {
    if (!read_tagged_array(reader, status, content)) return false;
  } else if (next == json::Reader::kEnd) {
    return reader.fail_at_next("EOF while parsing a value");
  } else {
    return reader.fail_invalid_type(kPlaceExpecting);
  }
  // Both readers have set status when they succeed, so the dereference holds. Errors found here
  // are raised after the whole value has been read, and out is assigned only once the variant is
  // built, so a failure leaves it as it was.
  auto place = build_place(*status, content);
  if (!place) return reader.fail(std::move(place.error()));
  out = std::move(*place);
  return true;
}

bool read_game_api_sessions(json::Reader& reader, GameApiSessions& out) {
  return json::read_map(reader, out, read_game_api_session);
}

bool read_waitlist_places(json::Reader& reader, WaitlistPlaces& out) {
  // Each map value goes through the single-place reader, so a place inside the map has the same
  // two forms and the same checks as one on its own.
  return json::read_map(reader, out, read_waitlist_place);
}

tl::expected<Session, json::Error> Session::from_json(json::Reader& reader) {
  // read_session is overloaded, so its bare name cannot be deduced as a callable argument; the
  // lambda picks the two-argument form. read_game_api_session has a single form and is passed
  // directly.
  return json::read_value<Session>(reader, [](json::Reader& r, Session& s) { return read_session(r, s); });
}

tl::expected<GameApiSession, json::Error> GameApiSession::from_json(json::Reader& reader) {
  return json::read_value<GameApiSession>(reader, read_game_api_session);
}

tl::expected<WaitlistPlace, json::Error> WaitlistPlace::from_json(json::Reader& reader) {
  return json::read_value<WaitlistPlace>(reader, read_waitlist_place);
}

tl::expected<Detail, json::Error> Detail::from_json(json::Reader& reader) {
  return json::read_value<Detail>(reader, read_detail);
}

tl::expected<Standing, json::Error> Standing::from_json(json::Reader& reader) {
  return json::read_value<Standing>(reader, read_standing);
}

tl::expected<Session, json::Error> read_session(std::string_view bytes) {
  return json::read_document<Session>(bytes, json::Input::Bytes,
                                      [](json::Reader& r, Session& s) { return read_session(r, s); });
}

tl::expected<GameApiSessions, json::Error> read_game_api_sessions(json::Reader& reader) {
  return json::read_value<GameApiSessions>(
      reader, [](json::Reader& r, GameApiSessions& m) { return read_game_api_sessions(r, m); });
}

tl::expected<WaitlistPlaces, json::Error> read_waitlist_places(json::Reader& reader) {
  return json::read_value<WaitlistPlaces>(reader,
                                          [](json::Reader& r, WaitlistPlaces& m) { return read_waitlist_places(r, m); });
}

}  // namespace launcher_core
