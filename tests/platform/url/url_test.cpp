#include "platform/url/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace platform::url {
namespace {

std::string test_data_path(const std::string& name) { return ORVANE_SOURCE_DIR "/tests/data/wpt-url/" + name; }

// The test data is JavaScript text: a lone surrogate escape stands for what a
// browser turns into U+FFFD before it parses, and the JSON library refuses it.
std::string replace_lone_surrogates(const std::string& json) {
  const auto unit_at = [&](std::size_t i) -> int {
    if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u') return -1;
    return std::stoi(json.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size();) {
    if (json[i] != '\\') {
      out.push_back(json[i++]);
      continue;
    }
    if (json[i + 1] != 'u') {
      out.append(json, i, 2);
      i += 2;
      continue;
    }
    const int unit = unit_at(i);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    const int next = unit_at(i + 6);
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(json, i, 12);
      i += 12;
    } else if (high || low) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(json, i, 6);
      i += 6;
    }
  }
  return out;
}

// A discarded value when the file is missing or no JSON.
nlohmann::json read_test_data(const std::string& name) {
  std::ifstream file(test_data_path(name), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()), nullptr, false);
}

tl::expected<Url, ParseError> parse_with_optional_base(const std::string& input,
                                                       const nlohmann::json& base) {
  if (base.is_null()) return Url::parse(input);
  const auto parsed_base = Url::parse(base.get<std::string>());
  if (!parsed_base) return parsed_base;
  return Url::parse(input, *parsed_base);
}

// Cases of the test data this parser cannot meet, by input, with the reason.
// Every case of urltestdata.json passes.
const std::map<std::string, std::string> kDomainCasesOutOfReach = {
    {"1.\u064A",
     "ICU 72's UTS #46 CheckBidi refuses an all-digit label in a domain with a right-to-left "
     "label; the test data expects it to pass. We keep ICU's verdict rather than patch its Bidi "
     "rule by hand."},
};

TEST(UrlStandardTestData, EveryCaseParsesAsTheStandardSays) {
  const auto cases = read_test_data("urltestdata.json");
  ASSERT_TRUE(cases.is_array()) << "cannot read " << test_data_path("urltestdata.json");
  for (const auto& expected : cases) {
    if (!expected.is_object()) continue;  // a comment
    const std::string input = expected["input"];
    SCOPED_TRACE("input: " + input + "  base: " + expected["base"].dump());
    const auto url = parse_with_optional_base(input, expected["base"]);
    if (expected.value("failure", false)) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    if (!url.has_value()) {
      ADD_FAILURE() << "failed: " << url.error().message;
      continue;
    }
    EXPECT_EQ(api::href(*url), expected["href"]);
    EXPECT_EQ(api::protocol(*url), expected["protocol"]);
    EXPECT_EQ(api::username(*url), expected["username"]);
    EXPECT_EQ(api::password(*url), expected["password"]);
    EXPECT_EQ(api::host(*url), expected["host"]);
    EXPECT_EQ(api::hostname(*url), expected["hostname"]);
    EXPECT_EQ(api::port(*url), expected["port"]);
    EXPECT_EQ(api::pathname(*url), expected["pathname"]);
    EXPECT_EQ(api::search(*url), expected["search"]);
    EXPECT_EQ(api::hash(*url), expected["hash"]);
    if (expected.contains("origin")) {
      EXPECT_EQ(api::origin(*url), expected["origin"]);
    }
  }
}

TEST(UrlStandardTestData, EveryDomainConvertsToAsciiAsTheStandardSays) {
  const auto cases = read_test_data("toascii.json");
  ASSERT_TRUE(cases.is_array()) << "cannot read " << test_data_path("toascii.json");
  for (const auto& expected : cases) {
    if (!expected.is_object()) continue;
    const std::string input = expected["input"];
    SCOPED_TRACE("input: " + input);
    const auto url = Url::parse("https://" + input + "/x");
    if (kDomainCasesOutOfReach.count(input) != 0) {
      EXPECT_FALSE(url.has_value()) << "passes now: take it out of kDomainCasesOutOfReach";
      continue;
    }
    if (expected["output"].is_null()) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    const std::string output = expected["output"];
    if (!url.has_value()) {
      ADD_FAILURE() << "failed: " << url.error().message;
      continue;
    }
    EXPECT_EQ(api::host(*url), output);
    EXPECT_EQ(api::hostname(*url), output);
    EXPECT_EQ(api::pathname(*url), "/x");
    EXPECT_EQ(api::href(*url), "https://" + output + "/x");
  }
}

struct OriginCase {
  std::string input;
  std::string origin;
};

// Hosts are compared as the parser writes them: letter case, IDNA and IPv4
// spellings fold to one form, and a default port disappears.
TEST(UrlOrigin, IsSerializedInTheParsersForm) {
  const OriginCase cases[] = {
      {"https://example.com/", "https://example.com"},
      {"https://example.com:443/x", "https://example.com"},
      {"HTTPS://EXAMPLE.com:8443", "https://example.com:8443"},
      {"https://B\u00FCcher.example/", "https://xn--bcher-kva.example"},
      {"http://LOCALHOST:80/", "http://localhost"},
      {"http://2130706433/", "http://127.0.0.1"},
      {"http://0x7f.1:8080/", "http://127.0.0.1:8080"},
      {"http://[0:0::1]/", "http://[::1]"},
      {"file:///tmp/x", "null"},
      {"mailto:someone@example.com", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << url.error().message;
    EXPECT_EQ(url->origin().serialize(), c.origin);
  }
}

TEST(UrlOrigin, DefaultPortMatchesAndOpaqueMatchesNothing) {
  const auto origin_of = [](std::string_view text) { return Url::parse(text)->origin(); };
  EXPECT_TRUE(origin_of("https://a.example/").same_origin(origin_of("https://A.example:443/x?q")));
  EXPECT_FALSE(origin_of("https://a.example/").same_origin(origin_of("https://a.example:8443/")));
  EXPECT_FALSE(origin_of("https://a.example/").same_origin(origin_of("http://a.example/")));
  EXPECT_FALSE(origin_of("data:,x").same_origin(origin_of("data:,x")));
  EXPECT_EQ(Url::parse("https://a.example:443/")->port(), std::nullopt);
  EXPECT_EQ(Url::parse("https://a.example:8443/")->port(), 8443);
  EXPECT_EQ(Url::parse("http://127.0.0.1/")->host_kind(), HostKind::Ipv4);
  EXPECT_EQ(Url::parse("http://localhost/")->host_kind(), HostKind::Domain);
}

struct QueryFragmentCase {
  std::string input;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// A bare "?" or "#" is present-but-empty, which the URL API getters cannot show.
TEST(UrlQueryAndFragment, PresentButEmptyDiffersFromAbsent) {
  const QueryFragmentCase cases[] = {
      {"https://h/", std::nullopt, std::nullopt},
      {"https://h/?", "", std::nullopt},
      {"https://h/#", std::nullopt, ""},
      {"https://h?#", "", ""},
      {"https://h/p?a=1#f", "a=1", "f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->fragment(), c.fragment);
    EXPECT_EQ(url->href(), c.input.find("h?") != std::string::npos ? "https://h/?#" : c.input);
  }
  EXPECT_EQ(api::search(*Url::parse("https://h/?")), "");
  EXPECT_EQ(api::hash(*Url::parse("https://h/#")), "");
}

TEST(UrlPath, SpecialUrlWithoutPathHasSlash) {
  const auto url = Url::parse("https://h.example?q");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->path(), "/");
  EXPECT_EQ(url->href(), "https://h.example/?q");
}

TEST(UrlPath, RelativeReferencesResolveBelowARootWithTrailingSlash) {
  auto root = Url::parse("https://releases.example/base");
  ASSERT_TRUE(root.has_value());
  root->add_trailing_slash_to_path();
  EXPECT_EQ(root->href(), "https://releases.example/base/");
  root->add_trailing_slash_to_path();
  EXPECT_EQ(root->path(), "/base/");

  const auto release = Url::parse("games/g/stable/linux-x64.json", *root);
  ASSERT_TRUE(release.has_value());
  EXPECT_EQ(release->href(), "https://releases.example/base/games/g/stable/linux-x64.json");
  EXPECT_EQ(Url::parse("games/a b/x?.json", *root)->href(),
            "https://releases.example/base/games/a%20b/x?.json");

  auto bare = Url::parse("https://releases.example");
  bare->add_trailing_slash_to_path();
  EXPECT_EQ(bare->path(), "/");
  EXPECT_EQ(Url::parse("catalog.json", *bare)->href(), "https://releases.example/catalog.json");

  auto non_special = Url::parse("sc://host");
  non_special->add_trailing_slash_to_path();
  EXPECT_EQ(non_special->href(), "sc://host/");
}

TEST(UrlPath, OpaquePathSpaceBeforeQueryOrFragmentIsEncoded) {
  EXPECT_EQ(Url::parse("sc:a ?q")->path(), "a%20");
  EXPECT_EQ(Url::parse("sc:a #f")->path(), "a%20");
  EXPECT_EQ(Url::parse("sc:a b")->path(), "a b");
}

struct HostileCase {
  std::string input;
  std::optional<std::string> href;  // none: must fail
};

// Outside text never crashes the parser or throws: broken UTF-8, NUL bytes,
// numbers past every integer type and long IDNA input.
TEST(UrlHostileInput, FailsOrParsesWithoutThrowing) {
  const HostileCase cases[] = {
      {"http://h/\xFF\xC3", "http://h/%EF%BF%BD%EF%BF%BD"},
      {"http://a\xFF/", std::nullopt},
      {"http://a%FF/", std::nullopt},
      {std::string("http://h/\0x", 11), "http://h/%00x"},
      {"http://h:99999999999999999999999999/", std::nullopt},
      {"http://0x100000000000000000000/", std::nullopt},
      {"http://4294967296/", std::nullopt},
      {"http://[::1", std::nullopt},
      {"http://[1:2:3:4:5:6:7:8:9]/", std::nullopt},
      {"http://[::1.2.3.4.5]/", std::nullopt},
      {"http://\xE2\x80\x8D.example/", std::nullopt},
      {"", std::nullopt},
      {"//h/x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = Url::parse(c.input);
    if (!c.href) {
      EXPECT_FALSE(url.has_value()) << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << url.error().message;
    EXPECT_EQ(url->href(), *c.href);
  }

  // ICU declines a label this long; that must come back as a failure.
  std::string long_label = "http://";
  for (int i = 0; i < 20000; ++i) long_label += "\xC3\xA4";
  EXPECT_FALSE(Url::parse(long_label + ".example/").has_value());

  std::string many_labels = "http://";
  for (int i = 0; i < 5000; ++i) many_labels += "\xC3\xA4.";
  const auto url = Url::parse(many_labels + "example/");
  ASSERT_TRUE(url.has_value()) << url.error().message;
  EXPECT_EQ(url->host()->rfind("xn--4ca.xn--4ca.", 0), 0u);
}

// Texts that the URL Standard and an RFC 3986 reader (Qt's, GLib's) take to one place,
// and texts they would take apart.
TEST(UrlReadsAlikeAsUri, OnlyWhenBothReadersFindTheSameHostAndPort) {
  struct Case {
    const char* text;
    bool alike;
  };
  const Case cases[] = {
      {"https://127.0.0.1:8443/provider/start?flow=f1", true},
      {"https://accounts.orvane.example/a/b?c=d#e", true},
      {"https://u:p@127.0.0.1:8443/", true},
      {"https://127.0.0.1:8443/@evil.test/phish", true},  // "@" in the path is the path's
      {"https://127.0.0.1:8443/a%5C@evil.test", true},
      {"https://[::1]:8443/x", true},
      {"https://ACCOUNTS.orvane.example:443/", true},
      {"https://127.0.0.1:8443\\@evil.test/phish", false},  // "\" ends the host here only
      {"https://127.0.0.1:8443\\evil.test/", false},
      {"https://u@127.0.0.1@evil.test/", false},  // two "@"
      {"https://127.0.0.1:8443/p|q", false},
      {"https://127.0.0.1:8443/a b", false},
      {"https://127.0.0.1:8443/%zz", false},
      {"https://127.0.0.1:8443/%", false},
      {"https://127.0.0.1:8443/a#b#c", false},
      {"https://127.0.0.1:8443/[x]", false},
      {"https://b\xC3\xBC" "cher.example/", false},  // IDNA: written as Unicode
      {" https://127.0.0.1:8443/", false},
      {"https://127.0.0.1:8443/\t", false},
      {"https:127.0.0.1:8443/", false},  // no "//": no authority for an RFC 3986 reader
      {"https:/127.0.0.1:8443/", false},
      {"https://127.0.0.1:8443?x", true},
      {"mailto:a@b", false},
      {"not a url", false},
  };
  for (const Case& c : cases) EXPECT_EQ(reads_alike_as_uri(c.text), c.alike) << c.text;
}

}  // namespace
}  // namespace platform::url
