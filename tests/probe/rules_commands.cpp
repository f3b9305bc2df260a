#include <cstdio>
#include <iostream>
#include <string>

#include "core/documents/catalog.hpp"
#include "core/documents/release.hpp"
#include "core/documents/schema.hpp"
#include "platform/json/reader.hpp"
#include "tests/probe/commands.hpp"

namespace probe {
namespace {

namespace schema = launcher_core::schema;

void print_rule_result(const schema::RuleResult& result) {
  if (result) {
    std::cout << "ok\n";
  } else {
    std::cout << "invalid " << result.error() << "\n";
  }
}

// Reads one whole document of type T from stdin, then prints what its rule says.
template <typename T, typename Rule>
int validate_document(Args args, const char* usage, Rule&& rule) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: %s\n", usage);
    return 2;
  }
  const std::string text = read_stdin();
  auto reader = platform::json::Reader::over_text(text);
  auto document = T::from_json(reader);
  if (!document) {
    std::cout << "error " << document.error().text() << "\n";
    return 0;
  }
  if (!reader.finish()) {
    std::cout << "error " << reader.error().text() << "\n";
    return 0;
  }
  print_rule_result(rule(*document));
  return 0;
}

}  // namespace

// validate-release < DOCUMENT: "ok", "invalid {phrase}" or "error {reading error}".
int validate_release(Args args) {
  return validate_document<launcher_core::Release>(args, "orvane-probe validate-release < RELEASE",
                                                   schema::validate_release);
}

// validate-catalog < DOCUMENT: "ok", "invalid {phrase}" or "error {reading error}".
int validate_catalog(Args args) {
  return validate_document<launcher_core::Catalog>(args, "orvane-probe validate-catalog < CATALOG",
                                                   schema::validate_catalog);
}

// release-path PATH: "ok" or the reason the path is refused.
int release_path(Args args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: orvane-probe release-path PATH\n");
    return 2;
  }
  const auto result = schema::check_release_path(args[0]);
  std::cout << (result ? std::string("ok") : result.error()) << "\n";
  return 0;
}

}  // namespace probe
