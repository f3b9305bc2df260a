#pragma once

// The record layer over the pull reader: each record is declared once, as a table of
// its fields in declared order, and read in object or array form by the same rules.
//
//   constexpr json::Record<Launch, 2> kLaunch{
//       "struct Launch", "struct Launch with 2 elements",
//       {{{"path", [](json::Reader& r, Launch& l) { return r.read_string(l.path); }},
//         {"args", [](json::Reader& r, Launch& l) { return json::read_string_list(r, l.args); }}}}};
//   json::read_record(reader, kLaunch, launch);
//
// Object form: members in any order; undeclared keys are skipped with their value;
// a declared key seen twice fails with "duplicate field `{}`"; at the closing brace
// the first missing field without default (declared order) fails with
// "missing field `{}`". Array form: one element per field in declared order; an array
// that ends where a field without default is due fails with "invalid length {}, expected
// {array form text}", one that ends where a field with default is due leaves that
// default and tries the next field; an element after the last field fails with
// "trailing characters" (or "trailing comma"). Defaults are whatever the record holds
// before reading, so callers read into a default-constructed value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "platform/json/error.hpp"
#include "platform/json/reader.hpp"

namespace platform::json {

template <class T>
struct Field {
  std::string_view key;
  bool (*read)(Reader&, T&);
  bool has_default = false;  // may be missing: keeps the value the record already holds
};

template <class T, std::size_t N>
struct Record {
  static_assert(N > 0 && N <= 32);
  std::string_view expecting;   // "struct Release"
  std::string_view array_form;  // "struct Release with 10 elements"
  std::array<Field<T>, N> fields;
};

// Field number of a key, or N when the record does not declare it.
template <class T, std::size_t N>
constexpr std::size_t match_field(const Record<T, N>& record, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (record.fields[i].key == key) return i;
  }
  return N;
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" (serde's one-of form).
std::string one_of(std::span<const std::string_view> names);
// "unknown variant `{name}`, expected {one_of(names)}".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
std::string duplicate_field(std::string_view key);
std::string missing_field(std::string_view key);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);

template <class T, std::size_t N>
bool read_record(Reader& reader, const Record<T, N>& record, T& out) {
  const int next = reader.peek();
  if (next == '{') {
    if (!reader.enter()) return false;
    std::uint32_t seen = 0;
    bool more = false;
    std::string_view key;
    for (;;) {
      if (!reader.next_key(more, key)) return reader.leave_object_failed();
      if (!more) break;
      const std::size_t field = match_field(record, key);
      if (field == N) {
        if (!reader.colon() || !reader.skip_value()) return reader.leave_object_failed();
        continue;
      }
      if (seen & (std::uint32_t{1} << field)) {
        reader.fail(duplicate_field(record.fields[field].key));
        return reader.leave_object_failed();
      }
      seen |= std::uint32_t{1} << field;
      if (!reader.colon() || !record.fields[field].read(reader, out)) return reader.leave_object_failed();
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!(seen & (std::uint32_t{1} << i)) && !record.fields[i].has_default) {
        reader.fail(missing_field(record.fields[i].key));
        return reader.leave_object_failed();
      }
    }
    return reader.leave_object() || reader.fix_position();
  }
  if (next == '[') {
    if (!reader.enter()) return false;
    for (std::size_t i = 0; i < N; ++i) {
      bool more = false;
      if (!reader.next_element(more)) return reader.leave_array_failed();
      if (!more) {
        if (record.fields[i].has_default) continue;
        reader.fail(invalid_length(i, record.array_form));
        return reader.leave_array_failed();
      }
      if (!record.fields[i].read(reader, out)) return reader.leave_array_failed();
    }
    return reader.leave_array() || reader.fix_position();
  }
  if (next == Reader::kEnd) return reader.fail_at_next("EOF while parsing a value");
  return reader.fail_invalid_type(record.expecting);
}

// An optional value: `null` is none, anything else is read by read_value.
template <class T, class ReadValue>
bool read_optional(Reader& reader, std::optional<T>& out, ReadValue read_value) {
  bool is_null = false;
  if (!reader.read_null_if_present(is_null)) return false;
  if (is_null) {
    out.reset();
    return true;
  }
  out.emplace();
  return read_value(reader, *out);
}

// A record read into an optional field (`null` is none).
template <class T, std::size_t N>
bool read_optional_record(Reader& reader, const Record<T, N>& record, std::optional<T>& out) {
  return read_optional(reader, out, [&record](Reader& r, T& value) { return read_record(r, record, value); });
}

inline bool read_optional_string(Reader& reader, std::optional<std::string>& out) {
  return read_optional(reader, out, [](Reader& r, std::string& value) { return r.read_string(value); });
}

// A JSON array of values read by read_element, in document order ("a sequence").
template <class T, class ReadElement>
bool read_list(Reader& reader, std::vector<T>& out, ReadElement read_element) {
  const int next = reader.peek();
  if (next != '[') {
    if (next == Reader::kEnd) return reader.fail_at_next("EOF while parsing a value");
    return reader.fail_invalid_type("a sequence");
  }
  if (!reader.enter()) return false;
  out.clear();
  for (;;) {
    bool more = false;
    if (!reader.next_element(more)) return reader.leave_array_failed();
    if (!more) break;
    T& element = out.emplace_back();
    if (!read_element(reader, element)) return reader.leave_array_failed();
  }
  return reader.leave_array() || reader.fix_position();
}

inline bool read_string_list(Reader& reader, std::vector<std::string>& out) {
  return read_list(reader, out, [](Reader& r, std::string& value) { return r.read_string(value); });
}

template <class T, std::size_t N>
bool read_record_list(Reader& reader, const Record<T, N>& record, std::vector<T>& out) {
  return read_list(reader, out, [&record](Reader& r, T& value) { return read_record(r, record, value); });
}

// A JSON object from text keys to values read by read_value ("a map"); a key that
// comes again replaces the earlier value.
template <class T, class ReadValue>
bool read_map(Reader& reader, std::unordered_map<std::string, T>& out, ReadValue read_value) {
  const int next = reader.peek();
  if (next != '{') {
    if (next == Reader::kEnd) return reader.fail_at_next("EOF while parsing a value");
    return reader.fail_invalid_type("a map");
  }
  if (!reader.enter()) return false;
  out.clear();
  for (;;) {
    bool more = false;
    std::string_view key;
    if (!reader.next_key(more, key)) return reader.leave_object_failed();
    if (!more) break;
    std::string name(key);
    T value{};
    if (!reader.colon() || !read_value(reader, value)) return reader.leave_object_failed();
    out.insert_or_assign(std::move(name), std::move(value));
  }
  return reader.leave_object() || reader.fix_position();
}

// An enumeration: a JSON string holding a name, or an object whose one key is the
// name and whose value is `null`; anything else fails with "expected value". The
// matcher turns a decoded name into the value, or fails through reader.fail().
template <class E, class Match>
bool read_enumeration(Reader& reader, E& out, Match match) {
  const int next = reader.peek();
  if (next == '"') {
    std::string_view name;
    if (!reader.read_string_view(name, "variant identifier")) return false;
    if (!match(reader, name, out)) return reader.fix_position();
    return true;
  }
  if (next == '{') {
    if (!reader.enter()) return false;
    std::string_view name;
    if (!reader.read_string_view(name, "variant identifier")) return false;
    if (!match(reader, name, out)) return reader.fix_position();
    if (!reader.colon() || !reader.read_null("unit")) return false;
    return reader.leave_variant_object();
  }
  if (next == Reader::kEnd) return reader.fail_at_next("EOF while parsing a value");
  return reader.fail_at_next("expected value");
}

// An enumeration by a table of names, none of them a catch-all.
template <class E, std::size_t N>
struct NameTable {
  std::array<std::string_view, N> names;
  std::array<E, N> values;

  std::optional<E> find(std::string_view name) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == name) return values[i];
    }
    return std::nullopt;
  }
  std::string_view name_of(E value) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (values[i] == value) return names[i];
    }
    return {};
  }
  tl::expected<E, std::string> match(std::string_view name) const {
    if (auto value = find(name)) return *value;
    return tl::unexpected(unknown_variant(name, names));
  }
};

template <class E, std::size_t N>
bool read_enumeration(Reader& reader, const NameTable<E, N>& table, E& out) {
  return read_enumeration(reader, out, [&table](Reader& r, std::string_view name, E& value) {
    if (auto found = table.find(name)) {
      value = *found;
      return true;
    }
    return r.fail(unknown_variant(name, table.names));
  });
}

// Runs a reader at the reader's position and hands back the value or the error.
template <class T, class Read>
tl::expected<T, Error> read_value(Reader& reader, Read read) {
  T value{};
  if (!read(reader, value)) {
    reader.fix_position();
    return tl::unexpected(reader.take_error());
  }
  return value;
}

// Reads a whole document: one value, then nothing but whitespace.
template <class T, class Read>
tl::expected<T, Error> read_document(std::string_view input, Input mode, Read read) {
  Reader reader(input, mode);
  T value{};
  if (!read(reader, value) || !reader.finish()) {
    reader.fix_position();
    return tl::unexpected(reader.take_error());
  }
  return value;
}

}  // namespace platform::json
