// browser-sign-in ORIGIN PROVIDER: the browser sign-in against an accounts service.
#include "tests/probe/account_probe.hpp"

namespace probe {

int browser_sign_in(Args) { return 2; }

}  // namespace probe
