/*
 * Checks how response header lines build up a ResponseHead and how a body length is taken from
 * finished fields. read_lines passes one head through read_head_line until a line returns true,
 * and the tests then look fields up with find_header, which ignores the case of names.
 * declared_content_length is tested apart, on header lists written out by hand.
 */
#include "platform/http/head.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::http::Header;
using platform::http::HttpVersion;
using platform::http::detail::declared_content_length;
using platform::http::detail::find_header;
using platform::http::detail::read_head_line;
using platform::http::detail::ResponseHead;

// Feeds the lines as libcurl does; gives the head and the number of the line that ended it (0: none).
std::pair<ResponseHead, std::size_t> read_lines(const std::vector<std::string>& lines) {
  ResponseHead head;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (read_head_line(head, lines[i])) return {head, i + 1};
  }
  return {head, 0};
}

TEST(ResponseHead, AnInterimAnswerIsForgottenAndTheFinalOneEndsAtItsBlankLine) {
  const auto [head, ended] = read_lines({"HTTP/1.1 100 Continue\r\n", "X-Early: 1\r\n", "\r\n", "HTTP/1.1 206 Partial\r\n",
                                         "Content-Range:  bytes 40-99/100 \r\n", "X-Folded: a\r\n", "\t b \r\n",
                                         "no colon here\r\n", "\r\n"});
  EXPECT_EQ(ended, 9u);
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.version, HttpVersion::Http1_1);
  ASSERT_EQ(head.headers.size(), 2u);
  EXPECT_EQ(find_header(head.headers, "content-range"), "bytes 40-99/100");
  EXPECT_EQ(find_header(head.headers, "X-FOLDED"), "a b");
  EXPECT_EQ(find_header(head.headers, "X-Early"), std::nullopt);
}

TEST(ResponseHead, AMalformedStatusLineNeverEndsTheHeadAndAStrayFoldIsDropped) {
  EXPECT_EQ(read_lines({"HTTP/2 20x\n", "\n"}).second, 0u);
  EXPECT_EQ(read_lines({"HTTP/2\n", "\n"}).second, 0u);
  const auto [head, ended] = read_lines({"HTTP/2 204\n", " folded before any field\n", "A: 1\n", "\n"});
  EXPECT_EQ(ended, 4u);
  ASSERT_EQ(head.headers.size(), 1u);
  EXPECT_EQ(head.headers[0].value, "1");
}

TEST(ResponseHead, TheDeclaredLengthIsOneValidContentLengthWithoutTransferCoding) {
  // Equal repeats count as one length, differing ones give none. 18446744073709551616 is 2^64, one
  // more than a uint64_t holds.
  const std::vector<std::pair<std::vector<Header>, std::optional<std::uint64_t>>> cases = {
      {{{"Content-Length", "60"}}, 60},
      {{{"content-length", "5"}, {"CONTENT-LENGTH", "5"}}, 5},
      {{{"Content-Length", "5"}, {"Content-Length", "6"}}, std::nullopt},
      {{{"Content-Length", "18446744073709551616"}}, std::nullopt},
      {{{"Content-Length", "+5"}}, std::nullopt},
      {{{"Content-Length", ""}}, std::nullopt},
      {{{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [headers, length] : cases) EXPECT_EQ(declared_content_length(headers), length);
}

}  // namespace
