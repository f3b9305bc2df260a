/*
 * Parses short JSON texts with parse_document and checks the tree that results: which members
 * survive when keys repeat, which kind each number takes, and how members are removed and
 * replaced. The parsed value tests as true on success and carries an error otherwise, so the tests
 * assert it before they look inside. Members are read by index where their order matters and
 * through find where only the key does.
 */
#include "platform/json/value.hpp"

#include <gtest/gtest.h>

namespace platform::json {
namespace {

TEST(ValueTest, RepeatedKeysKeepTheLastValueInTheFirstPlace) {
  // The key repeats at two depths, so the rule is checked for nested objects too. The second "a"
  // overwrites the 1 in slot 0 rather than being appended after "b", and the inner "x" changes
  // from number to array.
  auto value = parse_document(R"({"a":1,"b":{"x":1,"x":[2]},"a":"last"})");
  ASSERT_TRUE(value) << value.error().text();
  const Value::Object& members = value->as_object();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].key, "a");
  EXPECT_EQ(members[0].value.as_string(), "last");
  EXPECT_EQ(members[1].key, "b");
  ASSERT_EQ(members[1].value.as_object().size(), 1u);
  EXPECT_TRUE(members[1].value.find("x")->is_array());
}

TEST(ValueTest, ManyRepeatedKeysStayOneMemberEach) {
  std::string text = "{";
  for (int round = 0; round < 3; ++round) {
    // Three rounds of the same 40 keys write 120 members. The last round writes 2, which is what
    // k39 must hold.
    for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(round) + ",";
  }
  // The loop leaves a trailing comma, which becomes the closing brace.
  text.back() = '}';
  auto value = parse_document(text);
  ASSERT_TRUE(value) << value.error().text();
  ASSERT_EQ(value->as_object().size(), 40u);
  EXPECT_EQ(value->as_object()[0].key, "k0");
  EXPECT_EQ(value->find("k39")->as_number().u, 2u);
}

TEST(ValueTest, KeepAllKeepsEveryMember) {
  auto value = parse_document(R"({"a":1,"a":2})", Input::Text, DuplicateKeys::KeepAll);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->as_object().size(), 2u);
}

TEST(ValueTest, NumbersKeepTheirKindAndValuesDescribeThemselves) {
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, so it is read as
  // floating point. So is -0, since an integer would lose its sign.
  auto value = parse_document(R"([0, -5, -0, 1.5, 18446744073709551616, true, null, "a\u0000", [], {}])");
  ASSERT_TRUE(value) << value.error().text();
  std::vector<std::string> described;
  for (const Value& element : value->as_array()) described.push_back(element.describe());
  EXPECT_EQ(described, (std::vector<std::string>{"integer `0`", "integer `-5`", "floating point `-0.0`", "floating point `1.5`",
                                                 "floating point `1.8446744073709552e19`", "boolean `true`", "null",
                                                 "string \"a\\0\"", "sequence", "map"}));
}

TEST(ValueTest, TakeAndSet) {
  auto value = parse_document(R"({"cover":"a.jpg","id":"x"})");
  ASSERT_TRUE(value);
  auto cover = value->take("cover");
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->as_string(), "a.jpg");
  EXPECT_FALSE(value->take("cover"));
  // "cover" was taken out above, so this adds it anew, while "id" is still present and is
  // replaced: two members in all.
  value->set("cover", Value(std::uint64_t{3}));
  value->set("id", Value(std::string("y")));
  EXPECT_EQ(value->as_object().size(), 2u);
  EXPECT_EQ(value->find("id")->as_string(), "y");
}

}  // namespace
}  // namespace platform::json
