/*
 * Draws a small tree in a headless window and checks that the inspection gives the same facts
 * through lookup by id and as JSON lines, one object to a line.
 */
#include <gtest/gtest.h>

#include "tests/toolkit/fixture.hpp"

using namespace toolkit;

namespace {

TEST(Inspect, ReportsElementsWithIds) {
  // Two text children of "a" are reported as one string joined by a space, and the integer id 7 is
  // looked up by its text "7".
  toolkit_test::Harness h([&](Window&) {
    return div().size_full().child(div().id("a").w(px(100)).h(px(40)).child("Play").child("now"))
        .child(div().id(std::int64_t{7}).disabled().h(px(10)));
  });
  auto inspection = h.window->inspect();
  EXPECT_EQ(inspection.title, "test");
  EXPECT_EQ(inspection.size, (Size{800, 600}));
  ASSERT_TRUE(inspection.find("a"));
  EXPECT_EQ(inspection.find("a")->text, "Play now");
  EXPECT_TRUE(inspection.find("7")->disabled);
  const std::string lines = inspection.to_json_lines();
  EXPECT_NE(lines.find("{\"title\":\"test\",\"width\":800,\"height\":600,\"active\":true}\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("{\"id\":\"a\",\"x\":0,\"y\":0,\"w\":100,\"h\":40,\"focused\":false,\"hovered\":false,"
                       "\"disabled\":false,\"text\":\"Play now\"}"),
            std::string::npos)
      << lines;
}

}  // namespace
