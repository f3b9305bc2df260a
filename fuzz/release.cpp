// A release document read from text, in object or array form; an accepted release's
// compact form (the bytes that name an installed version's folder) must read back the same.
#include "core/documents/release.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz_support::text_of(data, size);
  const auto release = launcher_core::read_release_document(text);
  if (!release) {
    (void)release.error().text();
    return 0;
  }
  const std::string compact = release->to_json();
  const auto again = launcher_core::read_release_document(compact);
  if (!again) fuzz_support::broken("the compact form of an accepted release does not read");
  if (!(*again == *release)) fuzz_support::broken("the compact form reads back as another release");
  if (again->to_json() != compact) fuzz_support::broken("the compact form is not stable");
  return 0;
}
