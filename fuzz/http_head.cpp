// The HTTP client's response head, fed line by line as libcurl hands it over (every
// line ends with its line feed, the last one perhaps without), then the fields the
// store reads from it: the declared length and the Content-Range of a resumed download.
#include "core/store/content_range.hpp"
#include "fuzz/fuzz_support.hpp"
#include "platform/http/head.hpp"

namespace http = platform::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = fuzz_support::bytes_of(data, size);
  // A value on its own, as a header's text.
  (void)launcher_core::store::content_range_start(bytes);

  http::detail::ResponseHead head;
  bool complete = false;
  while (!bytes.empty() && !complete) {
    const std::size_t end = bytes.find('\n');
    const std::size_t length = end == std::string_view::npos ? bytes.size() : end + 1;
    complete = http::detail::read_head_line(head, bytes.substr(0, length));
    bytes.remove_prefix(length);
  }
  if (complete && head.status < 200) fuzz_support::broken("an interim answer ended the head");
  for (const http::Header& header : head.headers) {
    if (!http::detail::find_header(head.headers, header.name)) fuzz_support::broken("a received field is not found");
  }
  (void)http::detail::declared_content_length(head.headers);
  const auto range = http::detail::find_header(head.headers, "Content-Range");
  (void)launcher_core::store::content_range_start(range);
  return 0;
}
