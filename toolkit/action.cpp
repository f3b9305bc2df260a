/*
 * Maps action names to the builders that make them, in one process-wide registry whose map is only
 * touched under its mutex.
 */
#include "toolkit/action.hpp"

namespace toolkit {

ActionRegistry& ActionRegistry::global() {
  static ActionRegistry registry;
  return registry;
}

void ActionRegistry::add(std::string name, std::type_index type, Builder build) {
  std::lock_guard lock(mutex_);
  // Copied first because the entry takes the original by move; a repeated name replaces the
  // earlier entry.
  auto key = name;
  entries_.insert_or_assign(std::move(key), Entry{std::move(name), type, std::move(build)});
}

std::unique_ptr<Action> ActionRegistry::build(std::string_view name, std::string_view data) const {
  // Copied out so that the builder runs unlocked and may itself call the registry; the mutex is
  // not recursive.
  Builder builder;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(name);
    if (it == entries_.end()) return nullptr;
    builder = it->second.build;
  }
  return builder(data);
}

bool ActionRegistry::contains(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return entries_.find(name) != entries_.end();
}

std::vector<std::string> ActionRegistry::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

}  // namespace toolkit
