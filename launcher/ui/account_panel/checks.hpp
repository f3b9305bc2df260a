#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

// The account forms' input checks. Texts are taken exactly as typed: the account
// operations trim what they trim themselves.
namespace orvane_launcher::account_ui {

inline constexpr std::string_view kMissingSignInText = "Enter your email address and your password.";
inline constexpr std::string_view kPasswordLengthText = "A password is 8 to 128 characters.";
inline constexpr std::string_view kPasswordsDifferText = "The two passwords aren't the same.";
inline constexpr std::size_t kMinPasswordLength = 8;
inline constexpr std::size_t kMaxPasswordLength = 128;

// Code points of UTF-8 text (not bytes, not grapheme clusters).
std::size_t code_point_count(std::string_view text);

// The sign-in form: an empty password, or an e-mail that is only White_Space, fails.
tl::expected<void, std::string> check_sign_in(std::string_view email, std::string_view password);

// A new password typed twice: 8 to 128 code points in the first, then both exactly equal.
// The first text when both hold.
tl::expected<std::string, std::string> check_new_password(std::string_view password, std::string_view again);

}  // namespace orvane_launcher::account_ui
