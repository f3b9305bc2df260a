/*
 * Tests form input without changing it, giving back success or the sentence to show.
 */
#include "launcher/ui/account_panel/checks.hpp"

#include "platform/unicode/unicode.hpp"

namespace orvane_launcher::account_ui {

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char byte : text) {
    // Continuation bytes have the form 10xxxxxx: "é" is C3 A9, so C3 counts, A9 doesn't, and the
    // result is 1.
    if ((byte & 0xC0) != 0x80) ++count;  // every byte but a continuation starts a code point
  }
  return count;
}

tl::expected<void, std::string> check_sign_in(std::string_view email, std::string_view password) {
  // Only the email is trimmed, so a password of spaces passes.
  if (password.empty() || platform::unicode::trim_white_space(email).empty()) {
    return tl::unexpected(std::string(kMissingSignInText));
  }
  return {};
}

tl::expected<std::string, std::string> check_new_password(std::string_view password, std::string_view again) {
  const std::size_t length = code_point_count(password);
  // Length comes first: a short pair that also differs gets the length sentence.
  if (length < kMinPasswordLength || length > kMaxPasswordLength) {
    return tl::unexpected(std::string(kPasswordLengthText));
  }
  if (password != again) return tl::unexpected(std::string(kPasswordsDifferText));
  return std::string(password);
}

}  // namespace orvane_launcher::account_ui
