// The JSON reader over text (release host documents, state.json): the value tree with both
// duplicate-key rules, skipping, and the compact form of what it accepted reading back the same.
#include "fuzz/fuzz_support.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"

namespace json = platform::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz_support::text_of(data, size);

  json::Reader skipping(text, json::Input::Text);
  if (!skipping.skip_value() || !skipping.finish()) (void)skipping.error().text();

  (void)json::parse_document(text, json::Input::Text, json::DuplicateKeys::KeepAll);
  const auto value = json::parse_document(text, json::Input::Text, json::DuplicateKeys::KeepLast);
  if (!value) {
    (void)value.error().text();
    return 0;
  }
  const std::string written = fuzz_support::compact(*value);
  const auto again = json::parse_document(written, json::Input::Text, json::DuplicateKeys::KeepLast);
  if (!again) fuzz_support::broken("the compact form of an accepted document does not read");
  if (!fuzz_support::alike(*again, *value)) fuzz_support::broken("the compact form reads back as another value");
  return 0;
}
