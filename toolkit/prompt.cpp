/*
 * Shows a prompt as a view that turns a key press or a button click into a PromptResponse event
 * carrying the chosen answer's index. default_prompt makes the view; render builds its elements
 * from the stored request, and their handlers reach back to the view through a weak pointer, doing
 * nothing once it is gone.
 */
#include "toolkit/prompt.hpp"

#include "toolkit/app.hpp"

namespace toolkit {

namespace {

// The framework's own prompt: a plain card with the message, the detail and one button per
// answer; Enter chooses the first confirm answer, Escape the first other one.
class DefaultPrompt final : public PromptView {
 public:
  explicit DefaultPrompt(PromptRequest request) : request_(std::move(request)) {}

  FocusHandle prompt_focus_handle() const override { return focus_; }

  Element render(Window&) override {
    // The view must already be owned by a shared_ptr here, as default_prompt arranges.
    auto weak = std::weak_ptr<DefaultPrompt>(std::static_pointer_cast<DefaultPrompt>(shared_from_this()));
    Element card = div().flex_col().gap(10).p(20).w(px(400)).bg(rgb(0xf4f4f4)).text_color(rgb(0x111111)).rounded(8);
    card.track_focus(focus_).on_key_down([weak](const KeyDownEvent& e, EventContext& c) {
      auto self = weak.lock();
      if (!self) return;
      const auto& answers = self->request_.answers;
      for (std::size_t i = 0; i < answers.size(); ++i) {
        const bool confirm = answers[i].kind == PromptAnswer::Kind::confirm;
        // With the answers cancel, confirm in that order, Enter emits 1 and Escape 0; when no
        // answer matches, the key press goes on propagating.
        if ((e.keystroke.key == "enter" && confirm) || (e.keystroke.key == "escape" && !confirm)) {
          c.stop_propagation();
          self->emit(PromptResponse{i});
          return;
        }
      }
    });
    card.child(div().font_weight(700).child(request_.message));
    if (request_.detail) card.child(div().child(*request_.detail));
    Element row = div().flex_row().justify(Justify::end).gap(8);
    for (std::size_t i = 0; i < request_.answers.size(); ++i) {
      row.child(div()
                    .id(static_cast<std::int64_t>(i))
                    .px(14)
                    .py(6)
                    .rounded(6)
                    .bg(rgb(0xdddddd))
                    .cursor(Cursor::pointing_hand)
                    .child(request_.answers[i].label)
                    .on_click([weak, i](const ClickEvent&, Window&) {
                      if (auto self = weak.lock()) self->emit(PromptResponse{i});
                    }));
    }
    card.child(row);
    return div().absolute().inset(px(0)).flex_row().items(Align::center).justify(Justify::center).bg(rgb(0x000000, 0.5f)).child(card);
  }

 private:
  PromptRequest request_;
  // The card tracks this same handle, so key presses reach its handler while the prompt holds the
  // focus.
  FocusHandle focus_;
};

}  // namespace

std::shared_ptr<PromptView> default_prompt(const PromptRequest& request, Window&, App&) {
  // The view keeps its own copy, so the caller's request need not outlive this call.
  return std::make_shared<DefaultPrompt>(request);
}

}  // namespace toolkit
