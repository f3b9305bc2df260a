// The catalog rules on every catalog the reader accepted.
#include "core/documents/catalog.hpp"
#include "core/documents/schema.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz_support::text_of(data, size);
  const auto catalog = launcher_core::read_catalog_document(text);
  if (!catalog) return 0;
  (void)launcher_core::schema::validate_catalog(*catalog);
  return 0;
}
