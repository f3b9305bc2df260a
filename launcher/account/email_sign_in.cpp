// The e-mail account jobs of the account state: sign-in, sign-up with its code, password
// reset, and the retry of a failed discovery.
#include "launcher/account/account_state.hpp"

#include <utility>

#include "platform/unicode/unicode.hpp"

namespace orvane_launcher::account {
namespace {

namespace accounts = launcher_core::accounts;
using platform::runtime::Task;
using platform::unicode::trim_white_space;

// Serves two cases here: an answer that signed_in does not accept as a session, and a resend or
// verify call made while no guest session is pending.
std::string malformed_text() { return accounts::user_message(AccountsError::malformed()); }

}  // namespace

// The shared last step of sign_in_in and confirm_reset_in. It passes adopt_session no condition,
// so unlike in verify_code_in, a change of the sign-up generation does not call the adoption off.
tl::expected<void, std::string> AccountState::accept_signed_in(Session session) {
  auto accepted = accounts::signed_in(std::move(session));
  if (!accepted) return tl::unexpected(malformed_text());
  // The token is read without a check, which relies on signed_in letting through only sessions
  // that carry one.
  const std::string token = *accepted->session_token;
  auto adopted = adopt_session(token, *accepted);
  if (adopted) return {};
  // A session for another game is refused and nothing changes, that session included.
  return tl::unexpected(adopt_failure_text(adopted.error()));
}

// This and the wrappers below hand a shared_ptr to the coroutine as a parameter. Its frame then
// keeps the state alive across every co_await, even if the caller drops its own pointer. The
// object must already be owned by a shared_ptr for shared_from_this to work.
Task<tl::expected<void, std::string>> AccountState::sign_in(std::string email, std::string password) {
  return sign_in_in(shared_from_this(), std::move(email), std::move(password));
}
Task<tl::expected<CodeSent, std::string>> AccountState::sign_up(std::string email, std::string password) {
  return sign_up_in(shared_from_this(), std::move(email), std::move(password));
}
Task<tl::expected<CodeSent, std::string>> AccountState::resend_code() { return resend_code_in(shared_from_this()); }
Task<tl::expected<void, std::string>> AccountState::verify_code(std::string code) {
  return verify_code_in(shared_from_this(), std::move(code));
}
Task<tl::expected<CodeSent, std::string>> AccountState::reset_password(std::string email) {
  return reset_password_in(shared_from_this(), std::move(email));
}
Task<tl::expected<void, std::string>> AccountState::confirm_reset(std::string email, std::string code,
                                                                  std::string password) {
  return confirm_reset_in(shared_from_this(), std::move(email), std::move(code), std::move(password));
}

Task<tl::expected<void, std::string>> AccountState::retry_discovery() {
  auto self = shared_from_this();
  // The lambda takes the state as a parameter instead of capturing it: parameters are kept in the
  // coroutine's frame, while captures would die with the temporary closure at the end of this
  // statement.
  return [](std::shared_ptr<AccountState> state) -> Task<tl::expected<void, std::string>> {
    co_await refresh_discovery_in(state);
    // The result carries no outcome of the discovery; it only says that the refresh has finished.
    co_return tl::expected<void, std::string>();
  }(std::move(self));
}

Task<tl::expected<void, std::string>> AccountState::sign_in_in(std::shared_ptr<AccountState> self, std::string email,
                                                               std::string password) {
  // Only the address is trimmed. Spaces in a password may be part of it, so it goes out as typed.
  const std::string trimmed = trim_white_space(email);
  auto answer = co_await self->accounts_.sign_in(trimmed, password);
  if (!answer) co_return tl::unexpected(accounts::user_message(answer.error()));
  co_return self->accept_signed_in(std::move(*answer));
}

// Reuses the pending guest session or makes one first, then signs up with it. The lock is never
// held across a co_await, so the generation read at the start shows afterwards whether the sign-up
// was left meanwhile.
Task<tl::expected<CodeSent, std::string>> AccountState::sign_up_in(std::shared_ptr<AccountState> self,
                                                                   std::string email, std::string password) {
  std::optional<std::string> guest;
  std::uint64_t generation = 0;
  {
    auto locked = self->lock();
    guest = locked->guest_token;
    generation = locked->signup_generation;
  }
  if (!guest) {
    auto made = co_await self->accounts_.guest_session();
    if (!made) co_return tl::unexpected(accounts::user_message(made.error()));
    auto accepted = accounts::signed_in(std::move(*made));
    if (!accepted) co_return tl::unexpected(malformed_text());
    std::string token = *accepted->session_token;
    bool abandoned = false;
    {
      auto locked = self->lock();
      abandoned = locked->signup_generation != generation;
      // Stored before the sign-up request goes out, so a second try, resend_code_in and
      // verify_code_in all find the same guest session. If the generation was 3 at the start and
      // is 4 now, nothing is stored and the new session is ended instead.
      if (!abandoned) locked->guest_token = token;
    }
    if (abandoned) {
      // The panel left the sign-up while the guest session was made.
      self->end_session_later(std::move(token));
      co_return tl::unexpected(std::string(kStartAgainText));
    }
    guest = std::move(token);
  }
  const std::string trimmed = trim_white_space(email);
  auto sent = co_await self->accounts_.sign_up(*guest, trimmed, password);
  // The guest session stays pending either way, so the form can be sent again.
  if (!sent) co_return tl::unexpected(sign_up_error(*self, *guest, sent.error()));
  co_return std::move(*sent);
}

Task<tl::expected<CodeSent, std::string>> AccountState::resend_code_in(std::shared_ptr<AccountState> self) {
  std::optional<std::string> guest;
  {
    auto locked = self->lock();
    guest = locked->guest_token;
  }
  // Without a pending guest session there is nothing to send a code for, so no request is made.
  if (!guest) co_return tl::unexpected(malformed_text());
  auto sent = co_await self->accounts_.resend_code(*guest);
  if (!sent) co_return tl::unexpected(sign_up_error(*self, *guest, sent.error()));
  co_return std::move(*sent);
}

Task<tl::expected<void, std::string>> AccountState::verify_code_in(std::shared_ptr<AccountState> self,
                                                                   std::string code) {
  std::optional<std::string> guest;
  std::uint64_t generation = 0;
  {
    auto locked = self->lock();
    guest = locked->guest_token;
    generation = locked->signup_generation;
  }
  if (!guest) co_return tl::unexpected(malformed_text());
  const std::string trimmed = trim_white_space(code);
  auto answer = co_await self->accounts_.verify_code(*guest, trimmed);
  if (!answer) co_return tl::unexpected(sign_up_error(*self, *guest, answer.error()));

  // The guest session becomes the account's launcher session, unless the panel left the
  // sign-up meanwhile or another guest session took its place.
  const std::string token = *guest;
  // Works on the Guarded it is handed and takes no lock itself. An empty guest_token also compares
  // unequal to the token, so a guest session dropped meanwhile refuses the adoption. On a match
  // the pending token is cleared, and later resend or verify calls find none.
  auto still_pending = [&token, generation](Guarded& guarded) {
    if (guarded.signup_generation != generation || guarded.guest_token != token) return false;
    guarded.guest_token.reset();
    return true;
  };
  // The session is adopted under the guest token that was sent with the code; no token is taken
  // from the answer.
  auto adopted = self->adopt_session(token, *answer, still_pending);
  if (adopted) co_return tl::expected<void, std::string>();
  if (adopted.error() == AdoptFailure::Refused) {
    // The service has already accepted the code for this token, so the session is ended there
    // rather than left open with nobody using it.
    self->end_session_later(token);
    co_return tl::unexpected(std::string(kStartAgainText));
  }
  co_return tl::unexpected(adopt_failure_text(adopted.error()));
}

// Touches no guarded state: a reset needs no guest session and leaves a pending sign-up as it is.
Task<tl::expected<CodeSent, std::string>> AccountState::reset_password_in(std::shared_ptr<AccountState> self,
                                                                          std::string email) {
  const std::string trimmed = trim_white_space(email);
  auto sent = co_await self->accounts_.reset_password(trimmed);
  if (!sent) co_return tl::unexpected(accounts::user_message(sent.error()));
  co_return std::move(*sent);
}

Task<tl::expected<void, std::string>> AccountState::confirm_reset_in(std::shared_ptr<AccountState> self,
                                                                     std::string email, std::string code,
                                                                     std::string password) {
  // Trimmed the same way as in reset_password_in, so both requests name the same address.
  const std::string trimmed_email = trim_white_space(email);
  const std::string trimmed_code = trim_white_space(code);
  auto answer = co_await self->accounts_.confirm_reset(trimmed_email, trimmed_code, password);
  if (!answer) co_return tl::unexpected(accounts::user_message(answer.error()));
  co_return self->accept_signed_in(std::move(*answer));
}

// Takes the lock itself, so callers must have released theirs. The view points at the caller's own
// copy of the token and stays valid when the stored one is reset.
std::string sign_up_error(AccountState& state, std::string_view guest_token, const AccountsError& error) {
  if (!error.is_failure(401, "invalid_session")) return accounts::user_message(error);
  // The service has dropped the guest session: forget it, unless another one is pending now.
  auto locked = state.lock();
  // If token A was refused while B has become the pending one, B stays.
  if (locked->guest_token && *locked->guest_token == guest_token) locked->guest_token.reset();
  return std::string(kStartAgainText);
}

}  // namespace orvane_launcher::account
