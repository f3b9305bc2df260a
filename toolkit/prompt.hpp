#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/events.hpp"
#include "toolkit/handles.hpp"
#include "toolkit/view.hpp"

namespace toolkit {

class App;

enum class PromptLevel { info, warning, critical };

struct PromptAnswer {
  enum class Kind { confirm, cancel, other };
  std::string label;
  Kind kind = Kind::other;
};

struct PromptRequest {
  PromptLevel level = PromptLevel::info;
  std::string message;
  std::optional<std::string> detail;
  std::vector<PromptAnswer> answers;
};

// The answer event of a prompt view: the index of the chosen answer.
struct PromptResponse {
  std::size_t index = 0;
};

// What a prompt builder makes. The window listens to its PromptResponse events: the first
// one answers the prompt, removes it and gives the focus back to where it was before the
// prompt opened. While shown, the prompt holds the focus (prompt_focus_handle) and is drawn
// over the window's root view.
class PromptView : public View, public EventEmitter<PromptResponse> {
 public:
  virtual FocusHandle prompt_focus_handle() const = 0;
};

// The application's replaceable prompt builder; the default draws a plain card.
using PromptBuilder = std::function<std::shared_ptr<PromptView>(const PromptRequest&, Window&, App&)>;
std::shared_ptr<PromptView> default_prompt(const PromptRequest& request, Window& window, App& app);

}  // namespace toolkit
