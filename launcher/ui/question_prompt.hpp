#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/app.hpp"
#include "toolkit/element.hpp"
#include "toolkit/events.hpp"
#include "toolkit/handles.hpp"
#include "toolkit/prompt.hpp"

namespace orvane_launcher::ui {

// The application's prompt builder: every window prompt is the launcher's own question card.
std::shared_ptr<toolkit::PromptView> build_prompt(const toolkit::PromptRequest& request, toolkit::Window& window,
                                                  toolkit::App& app);

// A question card over the dimmed window. Every level looks the same; the window answers the
// prompt with the index of the first answer event.
class QuestionPrompt final : public toolkit::PromptView {
 public:
  QuestionPrompt(std::string message, std::vector<toolkit::PromptAnswer> answers, std::optional<std::string> detail);

  toolkit::Element render(toolkit::Window& window) override;
  toolkit::FocusHandle prompt_focus_handle() const override { return focus_handle; }

  // One button of the answers row; its element id is `index`.
  toolkit::Element answer_button(std::size_t index, const toolkit::PromptAnswer& answer);
  // Enter chooses the first confirming answer, Escape the first other one; modifiers are ignored.
  void on_key(const toolkit::KeyDownEvent& event, toolkit::EventContext& context);

  std::string message;
  std::vector<toolkit::PromptAnswer> answers;
  std::optional<std::string> detail;
  toolkit::FocusHandle focus_handle;
};

}  // namespace orvane_launcher::ui
