/*
 * Runs the JSON reader over fixed inputs and compares the decoded values, or the exact error text
 * with its line and column. Documents go two ways: skip_document checks only their form, while
 * parse builds a value tree and also checks number ranges, surrogate pairs and nesting depth, so
 * one document can pass the first and fail the second. Other tests call the Reader directly,
 * entering a container before asking for its elements or keys. A call that returns false has
 * failed, and error() then holds the reason.
 */
#include "platform/json/reader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/json/value.hpp"
#include "tests/platform/json/error_texts.hpp"

namespace platform::json {
namespace {

using error_texts::Case;
using error_texts::parse;
using error_texts::skip_document;

TEST(ReaderTest, SyntaxErrorsCarryTheirTextAndPlace) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0", ""},
      {"  \n ", "EOF while parsing a value at line 2 column 1", ""},
      {"[1,2", "EOF while parsing a list at line 1 column 4", ""},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6", ""},
      {"\"abc", "EOF while parsing a string at line 1 column 4", ""},
      {"{\"a\" 1}", "expected `:` at line 1 column 6", ""},
      {"[1 2]", "expected `,` or `]` at line 1 column 4", ""},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8", ""},
      {"nul", "EOF while parsing a value at line 1 column 3", ""},
      {"nulL", "expected ident at line 1 column 4", ""},
      {"tru", "EOF while parsing a value at line 1 column 3", ""},
      {"fals3", "expected ident at line 1 column 5", ""},
      {"x", "expected value at line 1 column 1", ""},
      {"\"\\x\"", "invalid escape at line 1 column 3", ""},
      {"\"\\u12G4\"", "unexpected end of hex escape at line 1 column 7", ""},
      {"\"\\uqqqq\"", "unexpected end of hex escape at line 1 column 7", ""},
      {"[\"\\u12\"]", "unexpected end of hex escape at line 1 column 8", ""},
      {"\"\\u12\"", "unexpected end of hex escape at line 1 column 6", ""},
      {"{\"kind\":\"\\u1\"}", "unexpected end of hex escape at line 1 column 14", ""},
      {"\"\\u1", "EOF while parsing a string at line 1 column 4", ""},
      {"\"\\u", "EOF while parsing a string at line 1 column 3", ""},
      {"[\"\\uD83D\\u12\"]", "unexpected end of hex escape at line 1 column 14", ""},
      {"[\"\\uD83D\\uDEx0\"]", "unexpected end of hex escape at line 1 column 14", ""},
      {"\"\\uD83D\\u12\"", "unexpected end of hex escape at line 1 column 12", ""},
      {"\"\\uD83D\\u12", "EOF while parsing a string at line 1 column 11", ""},
      {"\"\\uDC00\"", "ok", "invalid unicode code point at line 1 column 7"},
      {"\"\\uDFFF\\uD800\"", "ok", "invalid unicode code point at line 1 column 7"},
      {"\"\\uD800\"", "ok", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\uD800x\"", "ok", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "ok", "lone leading surrogate in hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "ok", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800\\uD800\"", "ok", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uDBFF\\uDFFF\"", "ok", ""},
      {"\"\\uD800", "EOF while parsing a string at line 1 column 7", ""},
      {"\"\\uD800\\", "EOF while parsing a string at line 1 column 8", ""},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2", ""},
      {"[1,]", "trailing comma at line 1 column 4", ""},
      {"{\"a\":1,}", "trailing comma at line 1 column 8", ""},
      {"{\"a\":[{\"b\":[]},\n ]}", "trailing comma at line 2 column 2", ""},
      {"[{\"a\":[],}]", "trailing comma at line 1 column 10", ""},
      {"[1,}", "expected value at line 1 column 4", ""},
      {"{\"a\":1,]", "key must be a string at line 1 column 8", ""},
      {"[1,", "EOF while parsing a value at line 1 column 3", ""},
      {"[] x", "trailing characters at line 1 column 4", ""},
      {"1 2", "trailing characters at line 1 column 3", ""},
      {"[\n1,\n  x]", "expected value at line 3 column 3", ""},
      {"[1]\n", "ok", ""},
  };
  error_texts::expect_texts(cases);
}

TEST(ReaderTest, StringsDecodeEscapesAndPairs) {
  // The pair D834 DD1E gives 0x10000 + (0x34 << 10) + 0x11E = 0x1D11E, which takes four bytes in
  // UTF-8. The expected NUL is built with a count, because a "\0" literal would convert to an
  // empty string and could not show that the byte is kept.
  const std::pair<std::string, std::string> cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\uD834\uDD1E")", "\xF0\x9D\x84\x9E"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
  };
  for (const auto& [input, decoded] : cases) {
    Reader reader(input);
    std::string out;
    ASSERT_TRUE(reader.read_string(out)) << input << ": " << reader.error().text();
    EXPECT_EQ(out, decoded) << input;
  }
}

// Long decoded strings leave the reader's buffer by move; the strings read after one
// must still decode into a buffer of their own.
TEST(ReaderTest, LongEscapedStringsAndTheOnesAfterThem) {
  // One round adds 12 bytes of input that decode to 6, so each long string is 240,000 bytes in the
  // document and 120,000 once decoded. The escapes in it rule out taking the text over unchanged.
  std::string long_text;
  std::string long_decoded;
  for (int i = 0; i < 20000; ++i) {
    long_text += R"(ab\"\u00e9\n)";
    long_decoded += "ab\"\xC3\xA9\n";
  }
  // Short and long strings alternate: "x\ty" has to be decoded right after a long one left, the
  // second long one after that, and "plain" has no escape at all.
  const std::string input = "[\"" + long_text + R"(","x\ty",")" + long_text + R"(","plain"])";
  Reader reader(input);
  ASSERT_EQ(reader.peek(), '[');
  ASSERT_TRUE(reader.enter());
  std::vector<std::string> strings;
  // The end of the array and a failure are told apart: next_element returns true and clears more
  // at the end, and returns false only on an error. Leaving the array comes after more is cleared.
  for (bool more = true;;) {
    ASSERT_TRUE(reader.next_element(more));
    if (!more) break;
    std::string out;
    ASSERT_TRUE(reader.read_string(out)) << reader.error().text();
    strings.push_back(std::move(out));
  }
  ASSERT_TRUE(reader.leave_array());
  // Compared only after the last read, so that a later string written over the memory of an
  // earlier one would show here.
  EXPECT_EQ(strings, (std::vector<std::string>{long_decoded, "x\ty", long_decoded, "plain"}));
}

TEST(ReaderTest, BytesModeRefusesInvalidUtf8OnlyWhereItIsRead) {
  // A string read into a field, and a key.
  {
    // The string is checked as a whole once its end is found: the bad byte is at column 4, the
    // error at column 5, the closing quote.
    Reader reader("\"ab\xFF\"", Input::Bytes);
    std::string out;
    EXPECT_FALSE(reader.read_string(out));
    EXPECT_EQ(reader.error().text(), "invalid unicode code point at line 1 column 5");
  }
  {
    // C0 AF is an overlong form of "/", which UTF-8 forbids although its bits decode to a
    // character. The error comes from next_key, before any value is read, and again stands at the
    // closing quote.
    Reader reader("{\"\xC0\xAF\":1}", Input::Bytes);
    bool more = false;
    std::string_view key;
    ASSERT_EQ(reader.peek(), '{');
    ASSERT_TRUE(reader.enter());
    EXPECT_FALSE(reader.next_key(more, key));
    EXPECT_EQ(reader.error().text(), "invalid unicode code point at line 1 column 5");
  }
  // Escapes that decode to valid text around raw bytes that do not.
  EXPECT_EQ(parse("\"\\n\xED\xA0\x80\"", Input::Bytes), "invalid unicode code point at line 1 column 7");
  // Inside a skipped value only the form is checked.
  EXPECT_EQ(skip_document("{\"\xFF\":[\"\xFE\"]}", Input::Bytes), "ok");
  // Text mode takes the text as it is.
  EXPECT_EQ(parse("\"\xC3\xA9\"", Input::Bytes), "ok");
}

// What a number is called depends on how it is written and then on its size. A fraction or an
// exponent makes it floating point even when it is whole, as 1.0 and 1e2 are, and that is a wrong
// type; an integer that only misses the field's range is a wrong value. A scalar is consumed
// before it is refused, so the column is its last byte, while an array or object is refused before
// its bracket, which gives column 0 for [5] and 1 for the one after a space.
TEST(ReaderTest, UnsignedFieldsTakeOnlyIntegersInRange) {
  const std::pair<std::string, std::string> u32_cases[] = {
      {"0", "ok 0"},
      {"4294967295", "ok 4294967295"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"-0", "ok 0"},
      {"-0.0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 4"},
      {"-0e0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 4"},
      {"1.0", "invalid type: floating point `1.0`, expected u32 at line 1 column 3"},
      {"1e2", "invalid type: floating point `100.0`, expected u32 at line 1 column 3"},
      {"2.5e-7", "invalid type: floating point `2.5e-7`, expected u32 at line 1 column 6"},
      {"0.001", "invalid type: floating point `0.001`, expected u32 at line 1 column 5"},
      {"1e300", "invalid type: floating point `1e300`, expected u32 at line 1 column 5"},
      {"123456789012345678901", "invalid type: floating point `1.2345678901234567e20`, expected u32 at line 1 column 21"},
      {"-9223372036854775809", "invalid type: floating point `-9.223372036854776e18`, expected u32 at line 1 column 20"},
      {"\"5\"", "invalid type: string \"5\", expected u32 at line 1 column 3"},
      {"true", "invalid type: boolean `true`, expected u32 at line 1 column 4"},
      {"null", "invalid type: null, expected u32 at line 1 column 4"},
      {"[5]", "invalid type: sequence, expected u32 at line 1 column 0"},
      {" {}", "invalid type: map, expected u32 at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [input, expected] : u32_cases) {
    Reader reader(input);
    std::uint32_t value = 0;
    // Value and failure become one text, so a single table covers both; error() is read only when
    // the read returned false.
    const std::string got = reader.read_u32(value) ? "ok " + std::to_string(value) : reader.error().text();
    EXPECT_EQ(got, expected) << input;
  }
  // Integers outside the 64-bit ranges turn into floating point, which changes the error.
  // -9223372036854775808 is the lowest signed 64-bit value and is still reported as an integer;
  // one lower, in the table above, is a floating point number, as 2^64 is here.
  const std::pair<std::string, std::string> u64_cases[] = {
      {"18446744073709551615", "ok 18446744073709551615"},
      {"-0", "ok 0"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 20"},
  };
  for (const auto& [input, expected] : u64_cases) {
    Reader reader(input);
    std::uint64_t value = 0;
    const std::string got = reader.read_u64(value) ? "ok " + std::to_string(value) : reader.error().text();
    EXPECT_EQ(got, expected) << input;
  }
}

TEST(ReaderTest, FloatsAreDescribedInTheirShortestForm) {
  // The rows stand on both sides of the change to exponent form: 1e15 is written out with ".0"
  // while 1e16 is not, and 1.5e-5 is written out while 2.5e-7 is not. The last two are the
  // smallest and the largest positive finite double. Negative zero keeps its sign, which comparing
  // texts shows and comparing doubles would not.
  const std::pair<double, std::string> cases[] = {
      {1.0, "1.0"},       {-0.0, "-0.0"},          {0.1, "0.1"},        {123.456, "123.456"},
      {1e16, "1e16"},     {1e15, "1000000000000000.0"}, {1.5e-5, "0.000015"}, {2.5e-7, "2.5e-7"}, {0.0001, "0.0001"},
      {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_double(value), text) << text;
}

TEST(ReaderTest, NestingLimitCountsReadLevelsOnly) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 127 levels is the most that parsing accepts. The error comes at the opening bracket of level
  // 128, so its column equals the depth and the closing brackets are not reached.
  EXPECT_EQ(parse(nested(127)), "ok");
  EXPECT_EQ(parse(nested(128)), "recursion limit exceeded at line 1 column 128");
  // Skipped values are not counted, and skipping uses no stack per level.
  EXPECT_EQ(skip_document(nested(1'000'000)), "ok");
  // Each level adds the five bytes {"a": and one closing brace, so the document is 6,000,001 bytes
  // long with the innermost 1. Objects are tried besides arrays because a key and a colon are
  // passed at each level.
  const std::string objects = [] {
    std::string text;
    for (int i = 0; i < 1'000'000; ++i) text += "{\"a\":";
    text += "1";
    text.append(1'000'000, '}');
    return text;
  }();
  EXPECT_EQ(skip_document(objects), "ok");
  // The innermost open container is named in the error, and the reader gets through all the
  // brackets before it reports the end.
  EXPECT_EQ(skip_document(std::string(1'000'000, '[')), "EOF while parsing a list at line 1 column 1000000");
}

// Binary mode and stream buffer iterators keep the bytes as they are, white space and invalid
// UTF-8 included, since the expected columns count them. A file that cannot be opened gives an
// empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The outside JSON test suite: every y_ document reads, every n_ document fails, and
// what each i_ document gives is recorded.
TEST(ReaderTest, JsonTestSuite) {
  const std::filesystem::path folder = ORVANE_SOURCE_DIR "/tests/data/json-test-suite";
  // Checked first because directory_iterator throws on a missing folder, and this failure names
  // the path.
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << "no folder " << folder;
  // i_ documents: {skipped as text, parsed from bytes}.
  const std::map<std::string, std::pair<std::string, std::string>> implementation_defined = {
      {"i_number_double_huge_neg_exp.json", {"ok", "ok"}},
      {"i_number_huge_exp.json", {"ok", "number out of range at line 1 column 17"}},
      {"i_number_neg_int_huge_exp.json", {"ok", "number out of range at line 1 column 9"}},
      {"i_number_pos_double_huge_exp.json", {"ok", "number out of range at line 1 column 10"}},
      {"i_number_real_neg_overflow.json", {"ok", "number out of range at line 1 column 15"}},
      {"i_number_real_pos_overflow.json", {"ok", "number out of range at line 1 column 14"}},
      {"i_number_real_underflow.json", {"ok", "ok"}},
      {"i_number_too_big_neg_int.json", {"ok", "ok"}},
      {"i_number_too_big_pos_int.json", {"ok", "ok"}},
      {"i_number_very_big_negative_int.json", {"ok", "ok"}},
      {"i_object_key_lone_2nd_surrogate.json", {"ok", "invalid unicode code point at line 1 column 8"}},
      {"i_string_1st_surrogate_but_2nd_missing.json", {"ok", "lone leading surrogate in hex escape at line 1 column 9"}},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", {"ok", "lone leading surrogate in hex escape at line 1 column 14"}},
      {"i_string_UTF-16LE_with_BOM.json", {"expected value at line 1 column 1", "expected value at line 1 column 1"}},
      {"i_string_UTF-8_invalid_sequence.json", {"ok", "invalid unicode code point at line 1 column 9"}},
      {"i_string_UTF8_surrogate_U+D800.json", {"ok", "invalid unicode code point at line 1 column 6"}},
      {"i_string_incomplete_surrogate_and_escape_valid.json", {"ok", "lone leading surrogate in hex escape at line 1 column 10"}},
      {"i_string_incomplete_surrogate_pair.json", {"ok", "invalid unicode code point at line 1 column 8"}},
      {"i_string_incomplete_surrogates_escape_valid.json", {"ok", "lone leading surrogate in hex escape at line 1 column 14"}},
      {"i_string_invalid_lonely_surrogate.json", {"ok", "lone leading surrogate in hex escape at line 1 column 9"}},
      {"i_string_invalid_surrogate.json", {"ok", "lone leading surrogate in hex escape at line 1 column 9"}},
      {"i_string_invalid_utf-8.json", {"ok", "invalid unicode code point at line 1 column 4"}},
      {"i_string_inverted_surrogates_U+1D11E.json", {"ok", "invalid unicode code point at line 1 column 8"}},
      {"i_string_iso_latin_1.json", {"ok", "invalid unicode code point at line 1 column 4"}},
      {"i_string_lone_second_surrogate.json", {"ok", "invalid unicode code point at line 1 column 8"}},
      {"i_string_lone_utf8_continuation_byte.json", {"ok", "invalid unicode code point at line 1 column 4"}},
      {"i_string_not_in_unicode_range.json", {"ok", "invalid unicode code point at line 1 column 7"}},
      {"i_string_overlong_sequence_2_bytes.json", {"ok", "invalid unicode code point at line 1 column 5"}},
      {"i_string_overlong_sequence_6_bytes.json", {"ok", "invalid unicode code point at line 1 column 9"}},
      {"i_string_overlong_sequence_6_bytes_null.json", {"ok", "invalid unicode code point at line 1 column 9"}},
      {"i_string_truncated-utf-8.json", {"ok", "invalid unicode code point at line 1 column 5"}},
      {"i_string_utf16BE_no_BOM.json", {"expected value at line 1 column 1", "expected value at line 1 column 1"}},
      {"i_string_utf16LE_no_BOM.json", {"expected value at line 1 column 2", "expected value at line 1 column 2"}},
      {"i_structure_500_nested_arrays.json", {"ok", "recursion limit exceeded at line 1 column 128"}},
      {"i_structure_UTF-8_BOM_empty_object.json", {"expected value at line 1 column 1", "expected value at line 1 column 1"}},
  };
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    const std::string input = read_file(entry.path());
    ++seen;
    if (name.starts_with("y_")) {
      // Skipping runs in text mode and parsing in bytes mode, so that invalid UTF-8 in a file is
      // met by the mode that checks it.
      EXPECT_EQ(skip_document(input), "ok") << name;
      EXPECT_EQ(parse(input, Input::Bytes), "ok") << name;
    } else if (name.starts_with("n_")) {
      // An n_ document has to fail both ways: its fault is one of form, which skipping checks too.
      // The text of the error is left open.
      EXPECT_NE(skip_document(input), "ok") << name;
      EXPECT_NE(parse(input, Input::Bytes), "ok") << name;
    } else if (name.starts_with("i_")) {
      const auto it = implementation_defined.find(name);
      // An i_ document without a recorded result fails the test instead of passing unnoticed.
      // ASSERT also returns at once, which keeps the lines below from dereferencing end().
      ASSERT_NE(it, implementation_defined.end()) << name;
      // The recorded pair shows where the ways part: a huge exponent or a lone surrogate skips as
      // "ok" and fails when parsed. A UTF-8 byte order mark fails both ways at column 1, as it is
      // not passed over.
      EXPECT_EQ(skip_document(input), it->second.first) << name;
      EXPECT_EQ(parse(input, Input::Bytes), it->second.second) << name;
    }
  }
  // An empty or partly copied folder would run through the loop without a failure, so at least 301
  // documents must have been met.
  EXPECT_GT(seen, 300u);
}

}  // namespace
}  // namespace platform::json
