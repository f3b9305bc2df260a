/*
 * Converts a domain to its lower-case ASCII form. domain_to_ascii first asks whether lower-casing
 * is enough; if not, the text goes as UTF-16 through ICU's UTS #46 processing, and the findings in
 * kIgnoredErrors are let pass. Both paths end in the same checks, which refuse an empty result and
 * forbidden code points. The ICU instance is opened at first use and shared by later calls.
 */
#include "platform/url/idna.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include "platform/url/encoding.hpp"

namespace platform::url {

namespace {

// CheckHyphens false, CheckBidi true, CheckJoiners true, UseSTD3ASCIIRules false,
// Transitional_Processing false.
constexpr uint32_t kOptions = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                              UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;

// ICU always checks hyphens and DNS lengths; with CheckHyphens and
// VerifyDnsLength false those findings are not errors.
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

struct UidnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// The UTS #46 instance is immutable and safe to share between threads.
const UIDNA* uts46() {
  // The initializer runs once, so a failed opening is remembered too and later calls also get
  // null. The static pointer owns the instance; callers must not close it.
  static const std::unique_ptr<UIDNA, UidnaCloser> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(kOptions, &status);
    if (U_FAILURE(status) && idna != nullptr) {
      uidna_close(idna);
      idna = nullptr;
    }
    return std::unique_ptr<UIDNA, UidnaCloser>(idna);
  }();
  return instance.get();
}

char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// An ASCII domain without a label that begins "xn--" (in any letter case) only
// lower-cases under UTS #46, so ICU is not needed for it.
bool lower_cases_only(std::u32string_view domain) {
  if (!std::all_of(domain.begin(), domain.end(), [](char32_t c) { return c < 0x80; })) {
    return false;
  }
  // Looks at the first four characters of each label, so "a.XN--b" is caught at its second label.
  // After a trailing dot label_start equals the size, where substr gives an empty view rather than
  // throwing.
  std::size_t label_start = 0;
  while (label_start <= domain.size()) {
    const auto label = domain.substr(label_start, 4);
    if (label.size() == 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return false;
    }
    const auto dot = domain.find(U'.', label_start);
    if (dot == std::u32string_view::npos) break;
    label_start = dot + 1;
  }
  return true;
}

std::u16string to_utf16(std::u32string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (const char32_t c : text) {
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // Splits the 20 bits over a surrogate pair: U+1F600 gives v = 0xF600 and the units D83D
      // DE00.
      const char32_t v = c - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  return out;
}

tl::expected<std::string, std::string> uts46_to_ascii(std::u32string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr) return tl::unexpected(std::string("IDNA processing is unavailable"));
  const std::u16string input = to_utf16(domain);
  // The bound keeps the buffer size, twice the input plus 64, within the int32_t that ICU takes
  // for lengths.
  if (input.size() > INT32_MAX / 4) return tl::unexpected(std::string("the domain is too long"));
  const auto input_length = static_cast<int32_t>(input.size());

  std::u16string output(input.size() * 2 + 64, u'\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = uidna_nameToASCII(idna, input.data(), input_length, output.data(),
                                     static_cast<int32_t>(output.size()), &info, &status);
  // On overflow ICU returns the length it needs, so a second call with that size suffices. status
  // must be reset first, because ICU functions do nothing when given a failure code.
  if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
    output.assign(static_cast<std::size_t>(length), u'\0');
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    length = uidna_nameToASCII(idna, input.data(), input_length, output.data(),
                               static_cast<int32_t>(output.size()), &info, &status);
  }
  if (U_FAILURE(status) || length < 0) {
    return tl::unexpected(std::string("the domain could not be processed"));
  }
  // ICU reports an invalid domain in info.errors while status still signals success, so both have
  // to be checked.
  if ((info.errors & ~kIgnoredErrors) != 0) {
    return tl::unexpected(std::string("the domain is not a valid internationalized domain name"));
  }
  std::string result;
  result.reserve(static_cast<std::size_t>(length));
  for (int32_t i = 0; i < length; ++i) {
    const char16_t unit = output[static_cast<std::size_t>(i)];
    if (unit >= 0x80) {
      return tl::unexpected(
          std::string("the domain is not a valid internationalized domain name"));
    }
    result.push_back(static_cast<char>(unit));
  }
  return result;
}

}  // namespace

tl::expected<std::string, std::string> domain_to_ascii(std::u32string_view domain) {
  std::string result;
  if (lower_cases_only(domain)) {
    result.reserve(domain.size());
    for (const char32_t c : domain) result.push_back(static_cast<char>(ascii_lower(c)));
  } else {
    auto converted = uts46_to_ascii(domain);
    if (!converted) return converted;
    result = std::move(*converted);
  }
  // Conversion can remove everything, as with a domain of one soft hyphen, and the empty label is
  // among the ignored errors.
  if (result.empty()) return tl::unexpected(std::string("the domain is empty"));
  // Runs after conversion because mapping can bring in forbidden characters: the full-width
  // solidus U+FF0F becomes "/", which ICU lets through without the STD3 rules.
  if (std::any_of(result.begin(), result.end(), [](char c) { return is_forbidden_domain_code_point(static_cast<unsigned char>(c)); })) {
    return tl::unexpected(std::string("the domain holds a forbidden code point"));
  }
  return result;
}

}  // namespace platform::url
