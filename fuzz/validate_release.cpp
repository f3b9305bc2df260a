// The release rules on every release the reader accepted.
#include "core/documents/release.hpp"
#include "core/documents/schema.hpp"
#include "fuzz/fuzz_support.hpp"

namespace schema = launcher_core::schema;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz_support::text_of(data, size);
  const auto release = launcher_core::read_release_document(text);
  if (!release) return 0;
  const schema::RuleResult rules = schema::validate_release(*release);
  if (!rules) return 0;
  // A release that passes has only safe file paths, each a valid name for its folder.
  for (const launcher_core::ReleaseFile& file : release->files) {
    if (!schema::check_release_path(file.path)) fuzz_support::broken("a passing release holds an unsafe path");
  }
  if (!schema::check_file_list(release->files)) fuzz_support::broken("a passing release holds a clashing list");
  return 0;
}
