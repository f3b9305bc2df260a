/*
 * Builds the message texts for input that does not fit a record or an enumeration. None carries a
 * line or column, since Reader::fail takes a message without a position and the reader adds it
 * later.
 */
#include "platform/json/record.hpp"

namespace platform::json {

// An empty list would give a bare "one of ", so unknown_variant handles that case before calling
// this.
std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) return out.append("`").append(names[0]).append("`");
  if (names.size() == 2) return out.append("`").append(names[0]).append("` or `").append(names[1]).append("`");
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out.append("`").append(names[i]).append("`");
  }
  return out;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string out = "unknown variant `";
  out.append(name);
  if (names.empty()) return out.append("`, there are no variants");
  return out.append("`, expected ").append(one_of(names));
}

std::string duplicate_field(std::string_view key) {
  return std::string("duplicate field `").append(key).append("`");
}

std::string missing_field(std::string_view key) {
  return std::string("missing field `").append(key).append("`");
}

// read_record passes the index of the field that was due, not a count of elements: with one
// element, a defaulted second field and a required third, the length reported is 2.
std::string invalid_length(std::size_t length, std::string_view expected) {
  return std::string("invalid length ").append(std::to_string(length)).append(", expected ").append(expected);
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return std::string("invalid type: ").append(found).append(", expected ").append(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return std::string("invalid value: ").append(found).append(", expected ").append(expected);
}

}  // namespace platform::json
