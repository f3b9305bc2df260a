/*
 * Builds a tree of Value from JSON input and gives lookup, edits and comparison on it.
 * parse_document drives one Reader through parse_value, which picks a branch by the next byte and
 * recurses, for objects by way of parse_object. A failure travels up as false while its error
 * stays in the reader, until parse_document takes it out. Objects are plain vectors of members,
 * which keeps their order but makes each lookup a linear search.
 */
#include "platform/json/value.hpp"

#include <algorithm>
#include <unordered_map>

namespace platform::json {

// The kind must be set together with u, since comparison looks at the kind first and then reads
// the one member it names.
Value::Value(std::uint64_t value) {
  Number number;
  number.kind = Number::Kind::Unsigned;
  number.u = value;
  data_ = number;
}

// Numbers of different kinds are never equal, so integer 1 differs from floating point 1.0.
bool operator==(const Number& a, const Number& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Number::Kind::Unsigned: return a.u == b.u;
    case Number::Kind::Signed: return a.i == b.i;
    case Number::Kind::Float: return a.f == b.f;
  }
  return false;
}

// Member order counts: {"a":1,"b":2} and {"b":2,"a":1} are not equal.
bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

// With repeated keys (KeepAll) this gives the first one. The pointer leads into the member vector,
// so appending or removing a member can invalidate it.
const Value* Value::find(std::string_view key) const {
  for (const Member& member : as_object()) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

void Value::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  as_object().push_back(Member{std::move(key), std::move(value)});
}

std::optional<Value> Value::take(std::string_view key) {
  Object& members = as_object();
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (it->key == key) {
      Value value = std::move(it->value);
      // The value is moved out first because erasing destroys the member. Only the first match
      // goes, and the later members keep their order.
      members.erase(it);
      return value;
    }
  }
  return std::nullopt;
}

std::string Value::describe() const {
  switch (kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Number: return describe_number(as_number());
    case Kind::String: return describe_string(as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return {};
}

namespace {

// Objects with many members get an index so that keeping the last of repeated keys
// stays linear.
constexpr std::size_t kIndexFrom = 16;

// The caller has already entered the object and passes members empty. This function closes the
// object or unwinds it on failure, so the caller must do neither.
bool parse_object(Reader& reader, Value::Object& members, DuplicateKeys duplicates) {
  std::unordered_map<std::string, std::size_t> index;
  for (;;) {
    bool more = false;
    std::string_view key_view;
    if (!reader.next_key(more, key_view)) return reader.leave_object_failed();
    if (!more) break;
    // The view is valid only until the next reading call, and colon() is one, so the key is copied
    // here.
    std::string key(key_view);
    Value value;
    if (!reader.colon() || !parse_value(reader, value, duplicates)) return reader.leave_object_failed();
    if (duplicates == DuplicateKeys::KeepLast) {
      if (members.size() < kIndexFrom) {
        auto it = std::find_if(members.begin(), members.end(), [&](const Value::Member& m) { return m.key == key; });
        if (it != members.end()) {
          it->value = std::move(value);
          continue;
        }
        // With 15 members held and a new key at hand, the old keys are indexed as 0 to 14 and the
        // new one as 15, the place push_back gives it below. From then on the index knows every
        // key and replaces the search.
        if (members.size() + 1 == kIndexFrom) {
          for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].key, i);
          index.emplace(key, members.size());
        }
      } else {
        // One call both looks up and registers: a new key gets the position it is about to take, a
        // repeated one yields the place of the earlier value.
        auto [it, inserted] = index.emplace(key, members.size());
        if (!inserted) {
          members[it->second].value = std::move(value);
          continue;
        }
      }
    }
    members.push_back(Value::Member{std::move(key), std::move(value)});
  }
  return reader.leave_object() || reader.fix_position();
}

}  // namespace

// Recursion is bounded because enter() counts a level for each array and object and fails at the
// depth limit.
bool parse_value(Reader& reader, Value& out, DuplicateKeys duplicates) {
  const int next = reader.peek();
  switch (next) {
    case Reader::kEnd:
      return reader.fail_at_next("EOF while parsing a value");
    case 'n':
      out = Value();
      return reader.read_null();
    case 't':
    case 'f': {
      bool value = false;
      if (!reader.read_bool(value)) return false;
      out = Value(value);
      return true;
    }
    case '"': {
      std::string_view text;
      if (!reader.read_string_view(text)) return false;
      out = Value(std::string(text));
      return true;
    }
    case '[': {
      if (!reader.enter()) return false;
      Value::Array elements;
      for (;;) {
        bool more = false;
        if (!reader.next_element(more)) return reader.leave_array_failed();
        if (!more) break;
        if (!parse_value(reader, elements.emplace_back(), duplicates)) return reader.leave_array_failed();
      }
      if (!reader.leave_array()) return reader.fix_position();
      out = Value(std::move(elements));
      return true;
    }
    case '{': {
      if (!reader.enter()) return false;
      Value::Object members;
      if (!parse_object(reader, members, duplicates)) return false;
      out = Value(std::move(members));
      return true;
    }
    default:
      if (next == '-' || (next >= '0' && next <= '9')) {
        Number number;
        if (!reader.read_number(number)) return false;
        out = Value(number);
        return true;
      }
      return reader.fail_at_next("expected value");
  }
}

tl::expected<Value, Error> parse_document(std::string_view input, Input mode, DuplicateKeys duplicates) {
  Reader reader(input, mode);
  Value value;
  if (!parse_value(reader, value, duplicates) || !reader.finish()) {
    // Must come before take_error(), which moves the error out; a message still without a position
    // gets the current one.
    reader.fix_position();
    return tl::unexpected(reader.take_error());
  }
  return value;
}

}  // namespace platform::json
