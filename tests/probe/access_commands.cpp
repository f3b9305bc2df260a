// game-session ORIGIN GAME and access ORIGIN GAME CATALOG_GAME_JSON.
#include "tests/probe/account_probe.hpp"

namespace probe {

int game_session(Args) { return 2; }
int game_access(Args) { return 2; }

}  // namespace probe
