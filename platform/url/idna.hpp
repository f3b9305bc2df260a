#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

// The URL Standard's domain to ASCII, over ICU's UTS #46 processing. Internal to
// the URL parser.
namespace platform::url {

// Returns the lower-case ASCII form of a domain, or nothing when UTS #46 reports
// an error, the result is empty or it holds a forbidden domain code point.
// Never throws; ICU failures read as a bad domain.
tl::expected<std::string, std::string> domain_to_ascii(std::u32string_view domain);

}  // namespace platform::url
