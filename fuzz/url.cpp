// The URL parser without a base, and with one: "{input}\n{base}" parses the base, then
// the input against it. Every URL it gives serializes to an href that parses back to
// itself, as the URL Standard's serializer promises.
#include "fuzz/fuzz_support.hpp"
#include "platform/url/url.hpp"

namespace url = platform::url;

namespace {

void check(const url::Url& parsed) {
  const std::string href = parsed.href();
  (void)url::api::origin(parsed);
  (void)url::api::protocol(parsed);
  (void)url::api::username(parsed);
  (void)url::api::password(parsed);
  (void)url::api::host(parsed);
  (void)url::api::hostname(parsed);
  (void)url::api::port(parsed);
  (void)url::api::pathname(parsed);
  (void)url::api::search(parsed);
  (void)url::api::hash(parsed);
  const auto again = url::Url::parse(href);
  if (!again) fuzz_support::broken("the href of a parsed URL does not parse");
  if (again->href() != href) fuzz_support::broken("the href of a parsed URL parses to another href");
  url::Url slashed = parsed;
  if (!slashed.has_opaque_path()) slashed.add_trailing_slash_to_path();
  (void)slashed.href();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz_support::bytes_of(data, size);
  if (const auto whole = url::Url::parse(bytes)) check(*whole);

  const std::size_t newline = bytes.find('\n');
  if (newline == std::string_view::npos) return 0;
  const auto base = url::Url::parse(bytes.substr(newline + 1));
  if (!base) return 0;
  check(*base);
  if (const auto relative = url::Url::parse(bytes.substr(0, newline), *base)) check(*relative);
  return 0;
}
