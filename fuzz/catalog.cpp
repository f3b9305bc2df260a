// A catalog document read from text, in object or array form.
#include "core/documents/catalog.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz_support::text_of(data, size);
  const auto catalog = launcher_core::read_catalog_document(text);
  if (!catalog) (void)catalog.error().text();
  return 0;
}
