// Commands over the launcher's account state: restore, sign-in, sign-out, sign-up and
// password reset against an accounts service, with a data folder of the caller's.
#include <iostream>
#include <optional>
#include <string>

#include "tests/probe/account_probe.hpp"

namespace probe {

using namespace account_probe;

// restore ORIGIN: the start-up restore; prints the panel snapshot as one line of JSON.
int account_restore(Args args) {
  auto options = prepared(args, 1);
  if (!options) return usage("restore", "");
  ProbeState session(std::move(*options));
  if (!session.open()) return 0;
  if (session.run(session.state().restore())) session.print_snapshot();
  return 0;
}

// sign-in ORIGIN EMAIL PASSWORD: restore (so the data folder's account is the one replaced), sign in; prints "ok" or "error SENTENCE", then the snapshot.
int account_sign_in(Args args) {
  auto options = prepared(args, 3);
  if (!options) return usage("sign-in", " EMAIL PASSWORD");
  ProbeState session(std::move(*options));
  if (!session.open_restored()) return 0;
  const auto& words = session.options().words;
  auto result = session.run(session.state().sign_in(words[1], words[2]));
  if (!result) return 0;
  print_result(*result);
  session.print_snapshot();
  return 0;
}

// sign-out ORIGIN: restore, sign out; prints "ok", then the snapshot.
int account_sign_out(Args args) {
  auto options = prepared(args, 1);
  if (!options) return usage("sign-out", "");
  ProbeState session(std::move(*options));
  if (!session.open_restored()) return 0;
  if (!session.run(session.state().sign_out())) return 0;
  std::cout << "ok\n";
  session.print_snapshot();
  return 0;
}

// sign-up ORIGIN EMAIL PASSWORD: restore, create the account, print "code sent", read the
// code from a line of stdin and verify it; prints the outcome and the snapshot.
int account_sign_up(Args args) {
  auto options = prepared(args, 3);
  if (!options) return usage("sign-up", " EMAIL PASSWORD");
  ProbeState session(std::move(*options));
  if (!session.open_restored()) return 0;
  const auto& words = session.options().words;
  auto sent = session.run(session.state().sign_up(words[1], words[2]));
  if (!sent) return 0;
  if (!*sent) {
    print_result(*sent);
    session.print_snapshot();
    return 0;
  }
  std::cout << "code sent" << std::endl;
  auto verified = session.run(session.state().verify_code(read_line()));
  if (!verified) return 0;
  print_result(*verified);
  session.print_snapshot();
  return 0;
}

// reset-password ORIGIN EMAIL NEWPASSWORD: restore, ask for a reset code, print "code sent",
// read the code from a line of stdin and set the new password with it.
int account_reset_password(Args args) {
  auto options = prepared(args, 3);
  if (!options) return usage("reset-password", " EMAIL NEWPASSWORD");
  ProbeState session(std::move(*options));
  if (!session.open_restored()) return 0;
  const auto& words = session.options().words;
  auto sent = session.run(session.state().reset_password(words[1]));
  if (!sent) return 0;
  if (!*sent) {
    print_result(*sent);
    session.print_snapshot();
    return 0;
  }
  std::cout << "code sent" << std::endl;
  // The code went to the address the service names, as the panel's new-password screen keeps it.
  auto confirmed = session.run(session.state().confirm_reset((*sent)->email, read_line(), words[2]));
  if (!confirmed) return 0;
  print_result(*confirmed);
  session.print_snapshot();
  return 0;
}

}  // namespace probe
