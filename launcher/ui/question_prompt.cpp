/*
 * Draws the launcher's prompts as a card with a row of buttons and reports which answer was
 * chosen. build_prompt copies the request's text and answers into a QuestionPrompt. A click or a
 * key press then ends in the same PromptResponse event, carrying the answer's position in that
 * list.
 */
#include "launcher/ui/question_prompt.hpp"

#include <cstdint>
#include <utility>

#include "launcher/ui/shared.hpp"
#include "launcher/ui/style.hpp"
#include "toolkit/window.hpp"

namespace orvane_launcher::ui {

using toolkit::PromptAnswer;

namespace {

// Black at an opacity of 160/255, about 0.63, so the window stays visible behind the card.
constexpr toolkit::Rgba kDim = toolkit::rgb(0x000000, 160.f / 255.f);

}  // namespace

std::shared_ptr<toolkit::PromptView> build_prompt(const toolkit::PromptRequest& request, toolkit::Window&,
                                                  toolkit::App&) {
  // The request's other fields aren't passed on, so the prompt's level has no effect on the card.
  return std::make_shared<QuestionPrompt>(request.message, request.answers, request.detail);
}

QuestionPrompt::QuestionPrompt(std::string message, std::vector<PromptAnswer> answers,
                               std::optional<std::string> detail)
    : message(std::move(message)), answers(std::move(answers)), detail(std::move(detail)) {}

toolkit::Element QuestionPrompt::render(toolkit::Window& window) {
  using namespace toolkit;
  // The handlers are stored in elements, so they hold the prompt weakly; a shared pointer there
  // would let the tree prolong its life.
  auto weak = std::weak_ptr<QuestionPrompt>(std::static_pointer_cast<QuestionPrompt>(shared_from_this()));

  Element card = div().flex_col().w(px(440)).p(24).gap(10).rounded(12).border(1).border_color(palette::kBorder);
  card.bg(palette::kPanel).text_color(palette::kText);
  // Without the global record or a font in it, the card sets no family of its own.
  if (const auto* shared = window.app().try_global<Shared>(); shared && shared->font) {
    card.font_family(*shared->font);
  }
  card.track_focus(focus_handle).on_key_down([weak](const KeyDownEvent& event, EventContext& context) {
    if (auto self = weak.lock()) self->on_key(event, context);
  });
  card.child(div().text_size(17).font_weight(700).child(message));
  if (detail) card.child(div().text_color(palette::kMutedText).line_height(line_height_factor(1.5f)).child(*detail));
  Element row = div().mt(8).flex_row().justify(Justify::end).gap(10);
  // Buttons follow the order of the answers, and the loop index becomes the reported response.
  // Sorting or filtering here would make clicks report the wrong answer.
  for (std::size_t i = 0; i < answers.size(); ++i) row.child(answer_button(i, answers[i]));
  card.child(std::move(row));

  // The overlay covers the window, so no pointer event reaches what lies beneath.
  return div()
      .absolute()
      .top(px(0))
      .left(px(0))
      .size(percent(100), percent(100))
      .flex_row()
      .items(Align::center)
      .justify(Justify::center)
      .bg(kDim)
      .child(std::move(card));
}

toolkit::Element QuestionPrompt::answer_button(std::size_t index, const PromptAnswer& answer) {
  using namespace toolkit;
  const bool confirm = answer.kind == PromptAnswer::Kind::confirm;
  auto weak = std::weak_ptr<QuestionPrompt>(std::static_pointer_cast<QuestionPrompt>(shared_from_this()));
  return div()
      .id(static_cast<std::int64_t>(index))
      .py(9)
      .px(18)
      .rounded(8)
      .font_weight(600)
      .cursor(Cursor::pointing_hand)
      .bg(confirm ? palette::kAccent : palette::kRaised)
      .text_color(confirm ? palette::kTextOnAccent : palette::kText)
      .child(answer.label)
      .on_click([weak, index](const ClickEvent&, Window&) {
        if (auto self = weak.lock()) self->emit(PromptResponse{index});
      });
}

void QuestionPrompt::on_key(const toolkit::KeyDownEvent& event, toolkit::EventContext& context) {
  const std::string& key = event.keystroke.key;
  if (key != "enter" && key != "escape") return;
  const bool want_confirm = key == "enter";
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // The comparison serves both keys. For "Sign out" (confirm) and "Cancel" (cancel), Enter
    // matches index 0 and Escape index 1. If no answer fits, the loop ends without an event and
    // the key press travels on.
    if ((answers[i].kind == PromptAnswer::Kind::confirm) == want_confirm) {
      context.stop_propagation();
      emit(toolkit::PromptResponse{i});
      return;
    }
  }
}

}  // namespace orvane_launcher::ui
