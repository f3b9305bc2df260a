// Placeholder until the document readers exist.
#include "tests/probe/commands.hpp"

namespace probe {
int json(Args) { return 2; }
int release(Args) { return 2; }
int catalog_document(Args) { return 2; }
int session(Args) { return 2; }
int timestamp(Args) { return 2; }
}  // namespace probe
