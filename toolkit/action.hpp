#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace toolkit {

// A named action. Actions here carry no data: two are equal when they are of the same type.
class Action {
 public:
  virtual ~Action() = default;
  virtual std::string_view name() const = 0;
  virtual std::type_index type() const = 0;
  virtual std::unique_ptr<Action> clone() const = 0;
  bool operator==(const Action& other) const { return type() == other.type(); }
};

// Declares a data-free action type:
//   struct SelectNext : toolkit::SimpleAction<SelectNext> { static constexpr std::string_view kName = "launcher::SelectNext"; };
template <class Derived>
class SimpleAction : public Action {
 public:
  std::string_view name() const override { return Derived::kName; }
  std::type_index type() const override { return typeid(Derived); }
  std::unique_ptr<Action> clone() const override { return std::make_unique<Derived>(static_cast<const Derived&>(*this)); }
};

// Every action type the program knows, by name, filled by static registrars at program load.
// Building by name ignores `data` (the configuration's arguments): these actions take none.
class ActionRegistry {
 public:
  using Builder = std::function<std::unique_ptr<Action>(std::string_view data)>;
  struct Entry {
    std::string name;
    std::type_index type;
    Builder build;
  };

  static ActionRegistry& global();

  void add(std::string name, std::type_index type, Builder build);
  // Nothing for an unknown name.
  std::unique_ptr<Action> build(std::string_view name, std::string_view data = {}) const;
  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;  // sorted

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// Registers `A` at static initialisation:  inline const toolkit::RegisterAction<SelectNext> kRegisterSelectNext;
// A static library drops an object file nothing refers to, registrars included: keep them
// in a source file the program uses for something else.
template <class A>
struct RegisterAction {
  RegisterAction() {
    ActionRegistry::global().add(std::string(A::kName), typeid(A),
                                 [](std::string_view) -> std::unique_ptr<Action> { return std::make_unique<A>(); });
  }
};

}  // namespace toolkit
