/*
 * Answers how one URL parses, as a line of text: a JSON object with the parts as the URL API gives
 * them, or the word failure. The parse is settled first, with or without a base, and output is
 * written only afterwards, so the two forms never mix. The exit status tells a wrong argument
 * count (2) from an answer (0).
 */
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/url/url.hpp"
#include "tests/probe/commands.hpp"

namespace probe {

namespace {

// A JSON string literal; enough for the parser's output, which is ASCII.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Plain char may be signed: without the cast a byte such as 0xC3 would compare below 0x20 and
    // be escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

// url INPUT [BASE]: the URL API's view of INPUT parsed against BASE, or
// failure when either does not parse.
int url(Args args) {
  namespace url = platform::url;
  if (args.empty() || args.size() > 2) {
    std::fprintf(stderr, "usage: orvane-probe url INPUT [BASE]\n");
    return 2;
  }
  auto parsed = [&]() -> tl::expected<url::Url, url::ParseError> {
    if (args.size() == 1) return url::Url::parse(args[0]);
    // The base is parsed first, and its error is the result even when INPUT alone would parse.
    const auto base = url::Url::parse(args[1]);
    if (!base) return base;
    return url::Url::parse(args[0], *base);
  }();
  if (!parsed) {
    // A failed parse is an answer too, so it leaves with status 0.
    std::cout << "failure\n";
    return 0;
  }
  const url::Url& u = *parsed;
  std::cout << "{\"href\":" << json_string(url::api::href(u))
            << ",\"protocol\":" << json_string(url::api::protocol(u))
            << ",\"username\":" << json_string(url::api::username(u))
            << ",\"password\":" << json_string(url::api::password(u))
            << ",\"host\":" << json_string(url::api::host(u))
            << ",\"hostname\":" << json_string(url::api::hostname(u))
            << ",\"port\":" << json_string(url::api::port(u))
            << ",\"pathname\":" << json_string(url::api::pathname(u))
            << ",\"search\":" << json_string(url::api::search(u))
            << ",\"hash\":" << json_string(url::api::hash(u))
            << ",\"origin\":" << json_string(url::api::origin(u)) << "}\n";
  return 0;
}

}  // namespace probe
