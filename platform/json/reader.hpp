#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/error.hpp"
#include "platform/json/number.hpp"

namespace platform::json {

// Where the input comes from, which decides how strings are checked.
enum class Input : std::uint8_t {
  // Text that is already valid UTF-8 (documents of the release host, state.json).
  Text,
  // Raw bytes (answers of servers, the stored account): every key and every string
  // read into a field must be valid UTF-8, else "invalid unicode code point".
  Bytes,
};

// What an unsigned field takes of a number: an Unsigned one, or the integer -0 as 0.
// Nothing for a negative integer or a number read as floating point.
std::optional<std::uint64_t> unsigned_value(const Number& number);

// What an invalid-type message says was found: "null", "boolean `true`",
// "integer `5`", "floating point `1.0`", "string \"x\"" (quoted form), "sequence", "map".
std::string describe_number(const Number& number);
std::string describe_string(std::string_view decoded);
// The shortest decimal form of a double that reads back to it ("1.0", "1e300").
std::string format_double(double value);

// A pull reader over one JSON input.
//
// Every reading call returns true on success. The first failure returns false and
// leaves its error in the reader; after that the reader must only be asked for the
// error. Messages and positions follow serde_json: "{} at line {} column {}", the line
// from 1 and the column in bytes from 1. Containers that belong to records, lists,
// maps or enumerations count one level each; the 128th level fails with "recursion
// limit exceeded". Skipped values are checked to be well-formed but not counted.
//
// The reader does not own the input: it must outlive the reader.
class Reader {
 public:
  static constexpr int kEnd = -1;
  static constexpr int kDepthLimit = 128;

  explicit Reader(std::string_view input, Input mode = Input::Text);
  static Reader over_text(std::string_view text) { return Reader(text, Input::Text); }

  Input mode() const { return mode_; }

  // ---- Failure state ----
  bool failed() const { return failed_; }
  // The error of the first failure (only meaningful once failed()).
  const Error& error() const { return error_; }
  Error take_error() { return std::move(error_); }

  // Fails with a message that carries no position yet; the next fix_position() (done
  // by every container and value reader on its way out) puts the current one in.
  bool fail(std::string message);
  // Fails at the place just read / at the next byte (serde_json's error and peek_error).
  bool fail_here(std::string message);
  bool fail_at_next(std::string message);
  // Gives a pending error without position the current position. Returns false.
  bool fix_position();
  // Fails with "invalid type: {found}, expected {expecting}" for the value at the
  // reader's position, reading a scalar to describe it (which may fail on its own).
  bool fail_invalid_type(std::string_view expecting);

  // ---- Whole documents ----
  // Nothing but whitespace may follow the top-level value ("trailing characters").
  bool finish();

  // ---- Looking ahead ----
  // Skips whitespace and returns the next byte, or kEnd at the end of the input.
  int peek();
  std::size_t offset() const { return index_; }

  // ---- Values ----
  // A JSON string, decoded (wrong kind: "invalid type: {}, expected {expecting}").
  bool read_string(std::string& out, std::string_view expecting = "a string");
  // A string decoded into a view that stays valid until the next reading call.
  bool read_string_view(std::string_view& out, std::string_view expecting = "a string");
  bool read_u32(std::uint32_t& out);
  bool read_u64(std::uint64_t& out);
  bool read_bool(bool& out);
  // `null` only ("invalid type: {}, expected {expecting}").
  bool read_null(std::string_view expecting = "unit");
  // The prefix of an optional value: reads `null` and sets is_null, else reads
  // nothing and leaves is_null false.
  bool read_null_if_present(bool& is_null);
  // Any number (the reader's own number rules, "number out of range" included).
  bool read_number(Number& out);
  // Any value, checked to be well-formed but not counted and not kept.
  bool skip_value();

  // ---- Containers ----
  // Opens the array or object whose bracket peek() returned, counting one level.
  bool enter();
  // Array elements: more is false at the closing bracket (which stays unread).
  bool next_element(bool& more);
  // Object members: more is false at the closing brace (which stays unread); else the
  // key, decoded, is in key (valid until the next reading call) and the colon is next.
  bool next_key(bool& more, std::string_view& key);
  // The colon between a key and its value.
  bool colon();
  // Closes the array or object after its last element or member, giving back the
  // level ("trailing characters", "trailing comma" after an array's last expected
  // element, or the EOF message).
  bool leave_array();
  bool leave_object();
  // After a failure inside an array or object: consumes what serde_json consumes on
  // its way out and gives a pending error without position the place reached.
  bool leave_array_failed();
  bool leave_object_failed();
  // Closes the one-member object form of an enumeration after its `null`: the closing
  // brace must come next ("expected value" otherwise).
  bool leave_variant_object();

 private:
  bool parse_ident(std::string_view rest);
  // Fails with what stopped a number, at the place number reading left.
  bool fail_number(const NumberFailure& failure);
  // Decodes the string whose opening quote was just read; validates in Bytes mode.
  bool parse_string(std::string_view& out);
  // At the closing quote of a string decoded into `decoded`: steps over it and checks it.
  bool end_string(std::string_view decoded, std::string_view& out);
  // At the end of the input or a control character inside a string.
  bool fail_in_string();
  // An upper bound of the decoded length of the string whose text starts at `from`.
  std::size_t escaped_string_bound(std::size_t from) const;
  bool ignore_string();
  bool parse_escape();
  bool parse_unicode_escape();
  bool ignore_escape();
  bool decode_hex_escape(std::uint16_t& out);
  bool parse_unsigned(std::uint64_t limit, std::string_view expecting, std::uint64_t& out);
  int peek_raw() const { return index_ < input_.size() ? static_cast<unsigned char>(input_[index_]) : kEnd; }
  // The place of index: line from 1, column in bytes from 1 (0 right after a line feed).
  std::size_t line_of(std::size_t index, std::size_t& column) const;
  bool set_error(std::string message, std::size_t index, bool positioned);

  std::string_view input_;
  std::size_t index_ = 0;
  Input mode_;
  int remaining_depth_ = kDepthLimit;
  bool first_ = false;  // no element or member of the innermost container read yet
  bool failed_ = false;
  bool positioned_ = false;
  Error error_;
  std::string scratch_;           // decoded strings with escapes
  char* cursor_ = nullptr;        // where the next decoded byte goes in scratch_
  std::vector<char> skip_stack_;  // open brackets while skipping
};

}  // namespace platform::json
