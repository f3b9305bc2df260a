// The JSON reader over raw bytes (servers' answers, the stored account): every string
// checked as UTF-8, and the compact form of what it accepted reading back the same.
#include "fuzz/fuzz_support.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"

namespace json = platform::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz_support::bytes_of(data, size);

  json::Reader skipping(bytes, json::Input::Bytes);
  if (!skipping.skip_value() || !skipping.finish()) (void)skipping.error().text();

  (void)json::parse_document(bytes, json::Input::Bytes, json::DuplicateKeys::KeepAll);
  const auto value = json::parse_document(bytes, json::Input::Bytes, json::DuplicateKeys::KeepLast);
  if (!value) {
    (void)value.error().text();
    return 0;
  }
  const std::string written = fuzz_support::compact(*value);
  if (!platform::unicode::is_valid_utf8(written)) fuzz_support::broken("an accepted value holds invalid UTF-8");
  const auto again = json::parse_document(written, json::Input::Bytes, json::DuplicateKeys::KeepLast);
  if (!again) fuzz_support::broken("the compact form of an accepted document does not read");
  if (!fuzz_support::alike(*again, *value)) fuzz_support::broken("the compact form reads back as another value");
  return 0;
}
