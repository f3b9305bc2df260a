#pragma once

#include <memory>
#include <vector>

#include "toolkit/element.hpp"

namespace toolkit {

class Window;

// A view: state owned by the application that renders an element tree each frame.
// notify() makes every window that drew it draw again. Listeners and tasks hold a
// std::weak_ptr to their view (WeakView) and do nothing once it is gone.
class View : public std::enable_shared_from_this<View> {
 public:
  virtual ~View() = default;
  virtual Element render(Window& window) = 0;
  void notify();

 private:
  friend class Window;
  std::vector<std::weak_ptr<Window>> windows_;
};

template <class V>
using WeakView = std::weak_ptr<V>;

template <class V>
WeakView<V> weak(const std::shared_ptr<V>& view) {
  return view;
}

}  // namespace toolkit
