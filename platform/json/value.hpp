#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "platform/json/error.hpp"
#include "platform/json/reader.hpp"

namespace platform::json {

// A parsed JSON value. Objects keep their members in the order the keys first came.
class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
  struct Member;
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  // The constructors are defined below Member: a vector of an incomplete type
  // cannot be built or destroyed yet (clang checks this where g++ does not).
  Value();  // null
  explicit Value(bool value);
  explicit Value(Number value);
  explicit Value(std::uint64_t value);
  explicit Value(std::string value);
  explicit Value(Array value);
  explicit Value(Object value);
  static Value object();
  static Value array();

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // The accessors require the matching kind.
  bool as_bool() const { return std::get<bool>(data_); }
  const Number& as_number() const { return std::get<Number>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // Object members by key (the value must be an object).
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Replaces the value of an existing key in place, else appends the member.
  void set(std::string key, Value value);
  // Takes the member out; none when the key is absent.
  std::optional<Value> take(std::string_view key);

  // What an invalid-type message says was found: "null", "boolean `true`",
  // "integer `5`", "floating point `1.0`", "string \"x\"", "sequence", "map".
  std::string describe() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

struct Value::Member {
  std::string key;
  Value value;
  bool operator==(const Member&) const = default;
};

inline Value::Value() = default;
inline Value::Value(bool value) : data_(value) {}
inline Value::Value(Number value) : data_(value) {}
inline Value::Value(std::string value) : data_(std::move(value)) {}
inline Value::Value(Array value) : data_(std::move(value)) {}
inline Value::Value(Object value) : data_(std::move(value)) {}
inline Value Value::object() { return Value(Object{}); }
inline Value Value::array() { return Value(Array{}); }

bool operator==(const Number& a, const Number& b);

// What a key that comes again within one object does.
enum class DuplicateKeys : std::uint8_t {
  KeepLast,  // the later value replaces the earlier one, in the earlier one's place
  KeepAll,   // every member is kept, in document order (for buffered record content)
};

// Parses one value at the reader's position by the reader's rules (nesting counted,
// strings checked in Bytes mode, numbers by the reader's number rules).
bool parse_value(Reader& reader, Value& out, DuplicateKeys duplicates = DuplicateKeys::KeepLast);

// A whole document: one value, then nothing but whitespace.
tl::expected<Value, Error> parse_document(std::string_view input, Input mode = Input::Text,
                                          DuplicateKeys duplicates = DuplicateKeys::KeepLast);

}  // namespace platform::json
