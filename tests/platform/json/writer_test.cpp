/*
 * Drives Writer through chained calls and compares the text it builds, byte for byte. One sample
 * document is written in both styles, so the two expected texts differ only in white space. The
 * rest covers string escapes, lone values, empty containers and rounding to a given number of
 * decimals.
 */
#include "platform/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace platform::json {
namespace {

TEST(WriterTest, StringsEscapeOnlyWhatTheFormatRequires) {
  // The control-character case passes its length, 3, because its first byte is NUL and would
  // otherwise end the string. DEL, the slash and multi-byte UTF-8 come out unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"a/b\x7F", "\"a/b\x7F\""},
      {"caf\xC3\xA9 \xF0\x9F\x8E\xAE", "\"caf\xC3\xA9 \xF0\x9F\x8E\xAE\""},
  };
  for (const auto& [text, written] : cases) {
    std::string out;
    write_string(out, text);
    EXPECT_EQ(out, written);
  }
}

void write_sample(Writer& writer) {
  // Inside an object each value follows its key, given by key or together with it by member. The
  // sample holds both filled and empty containers, which the pretty style lays out differently.
  writer.begin_object().member("a", std::uint64_t{1}).key("b").begin_array().number(std::uint64_t{1}).end_array();
  writer.key("c").begin_array().end_array().key("d").begin_object().end_object();
  writer.key("e").begin_object().member("f", true).key("g").null().end_object();
  writer.key("h").number(std::int64_t{-2}).key("i").number(1.0).end_object();
}

TEST(WriterTest, CompactAndPrettyShapesKeepInsertionOrder) {
  Writer compact;
  write_sample(compact);
  EXPECT_EQ(compact.text(), R"({"a":1,"b":[1],"c":[],"d":{},"e":{"f":true,"g":null},"h":-2,"i":1.0})");

  Writer pretty(Writer::Style::Pretty);
  write_sample(pretty);
  EXPECT_EQ(pretty.text(),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    1\n"
            "  ],\n"
            "  \"c\": [],\n"
            "  \"d\": {},\n"
            "  \"e\": {\n"
            "    \"f\": true,\n"
            "    \"g\": null\n"
            "  },\n"
            "  \"h\": -2,\n"
            "  \"i\": 1.0\n"
            "}");
}

TEST(WriterTest, TopLevelScalarsAndEmptyContainers) {
  EXPECT_EQ(Writer(Writer::Style::Pretty).begin_array().end_array().take(), "[]");
  EXPECT_EQ(Writer().string("x").take(), "\"x\"");
  EXPECT_EQ(Writer().number(std::uint64_t{18446744073709551615u}).take(), "18446744073709551615");
}

TEST(WriterTest, RoundedNumbersDropTrailingZeros) {
  // With three decimals, 0.0004 rounds to 0.000 and is cut to 0, and a negative that rounds to
  // zero loses its sign. 0.1f widens to about 0.1000000015, which still gives 0.1.
  const std::pair<double, std::string> cases[] = {
      {800, "800"},         {12.5, "12.5"},   {1.0 / 3, "0.333"},     {2.0 / 3, "0.667"},
      {0.0004, "0"},        {-0.0004, "0"},   {-0.0, "0"},            {-12.25, "-12.25"},
      {1e20, "100000000000000000000"},     {0.1f, "0.1"},
  };
  for (const auto& [value, written] : cases) {
    EXPECT_EQ(Writer().rounded_number(value, 3).take(), written) << value;
  }
  // 2.5 lies exactly between 2 and 3, and the tie goes to the even digit.
  EXPECT_EQ(Writer().rounded_number(2.5, 0).take(), "2");
  // JSON has no form for NaN or infinity, so each becomes null and still counts as an array
  // element, with its comma.
  EXPECT_EQ(Writer().begin_array().rounded_number(std::nan(""), 3).rounded_number(-INFINITY, 3).end_array().take(),
            "[null,null]");
}

}  // namespace
}  // namespace platform::json
