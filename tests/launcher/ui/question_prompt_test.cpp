/*
 * Drives build_prompt through a real prompt on a small window and checks how keys and clicks
 * become an answer index. PromptWindow installs the builder and focuses a node behind the prompt,
 * ask() opens one and hands back the receiver, and outcome() turns what that receiver holds into a
 * string to compare. The counters on the root show whether input leaks past the prompt. The later
 * tests read the laid-out nodes instead of the answer.
 */
#include "launcher/ui/question_prompt.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/toolkit/fixture.hpp"
#include "toolkit/window.hpp"

namespace orvane_launcher::ui {
namespace {

using toolkit::PromptAnswer;
using toolkit::PromptLevel;
using Kind = toolkit::PromptAnswer::Kind;

// The position in this list is the answer: 0 means "Sign out" and 1 means "Cancel". The buttons
// use the same numbers as their ids.
const std::vector<PromptAnswer> kTwoAnswers{{"Sign out", Kind::confirm}, {"Cancel", Kind::cancel}};

// A window whose root has a focusable "game" stop, a "Library" binding on the arrow keys and
// a click listener over the whole window, each counting what reaches it.
struct PromptWindow {
  PromptWindow()
      : h([this](toolkit::Window&) {
          using namespace toolkit;
          return div()
              .id("root")
              .size_full()
              .on_click([this](const ClickEvent&, Window&) { ++root_clicks; })
              .on_key_down([this](const KeyDownEvent&, EventContext&) { ++root_keys; })
              .child(div().id("game").h(px(20)).tab_stop());
        }) {
    // The builder has to be in place before ask() opens a prompt. Focus then goes to "game", the
    // root's only tab stop, so a test can tell that the prompt took focus and gave it back.
    h.app.set_prompt_builder(build_prompt);
    h.window->focus_next();
    h.window->draw();
  }

  platform::runtime::OneShotReceiver<std::size_t> ask(std::vector<PromptAnswer> answers,
                                                       std::optional<std::string> detail = std::string("d"),
                                                       PromptLevel level = PromptLevel::info) {
    // Passing std::nullopt as the detail leaves it out, while leaving the argument off gives "d".
    // The draw that follows lays the prompt out, so its buttons can be found by id.
    auto answer = h.window->prompt(level, "Sign out of the launcher?", std::move(detail), std::move(answers));
    h.window->draw();
    return answer;
  }

  // Both counters stand before h, so they are initialised before the harness and destroyed after
  // it; the listeners inside h write to them through `this`.
  int root_clicks = 0;
  int root_keys = 0;
  toolkit_test::Harness h;
};

// What a receiver holds: an index, "closed" for a prompt gone unanswered, "pending".
std::string outcome(platform::runtime::OneShotReceiver<std::size_t>& answer) {
  // Two layers are unwrapped in order: an empty outer one means nothing has arrived yet, an empty
  // inner one means no answer will come. Only then is the index read.
  auto got = answer.try_receive();
  if (!got) return "pending";
  if (!*got) return "closed";
  return std::to_string(**got);
}

TEST(QuestionPrompt, KeysAndClicksAnswerByIndex) {
  // Lists without a cancel answer pin down the fallbacks: Escape settles on index 0 when both are
  // "other", but leaves two "confirm" answers pending, and Enter does not pick an "other".
  const std::vector<PromptAnswer> all_other{{"A", Kind::other}, {"B", Kind::other}};
  const std::vector<PromptAnswer> all_confirm{{"A", Kind::confirm}, {"B", Kind::confirm}};
  struct Case {
    const char* name;
    std::vector<PromptAnswer> answers;
    std::vector<const char*> keys;
    const char* click;  // an answer button's id, or nullptr
    std::string expected;
  } cases[] = {
      {"enter", kTwoAnswers, {"enter"}, nullptr, "0"},
      {"shift-enter", kTwoAnswers, {"shift-enter"}, nullptr, "0"},
      {"escape", kTwoAnswers, {"escape"}, nullptr, "1"},
      {"other keys", kTwoAnswers, {"down", "up", "space", "a"}, nullptr, "pending"},
      {"all other: enter", all_other, {"enter"}, nullptr, "pending"},
      {"all other: escape", all_other, {"escape"}, nullptr, "0"},
      {"all confirm: escape", all_confirm, {"escape"}, nullptr, "pending"},
      {"click the second", kTwoAnswers, {}, "1", "1"},
      {"click the first", kTwoAnswers, {}, "0", "0"},
  };
  for (auto& c : cases) {
    // Each case gets a new window, so neither an open prompt nor a counter carries over.
    PromptWindow w;
    auto answer = w.ask(c.answers);
    for (const char* key : c.keys) w.h.press(key);
    if (c.click) w.h.window->click(c.click);
    EXPECT_EQ(outcome(answer), c.expected) << c.name;
    EXPECT_EQ(w.root_keys, 0) << c.name << ": keys stay with the prompt";
    EXPECT_EQ(w.h.window->has_prompt(), c.expected == "pending") << c.name;
  }
}

TEST(QuestionPrompt, TheFirstAnswerCountsAndFocusGoesBack) {
  PromptWindow w;
  ASSERT_EQ(w.h.window->focused_id(), "game");
  auto answer = w.ask(kTwoAnswers);
  EXPECT_NE(w.h.window->focused_id(), "game");
  w.h.window->click("1");
  w.h.window->click("0");  // gone with the prompt
  w.h.press("enter");
  EXPECT_EQ(outcome(answer), "1");
  w.h.app.run_until_idle();
  EXPECT_EQ(w.h.window->focused_id(), "game");
  EXPECT_EQ(w.root_clicks, 0);
}

TEST(QuestionPrompt, ClicksOnTheDimmedAreaReachNothing) {
  PromptWindow w;
  auto answer = w.ask(kTwoAnswers);
  // The card spans x 180 to 620, so x = 5 lies well outside it but still over the root, whose
  // click listener covers the whole window.
  const toolkit::Point corner{5, 590};
  w.h.window->dispatch_mouse_move({corner});
  w.h.window->dispatch_mouse_down({toolkit::MouseButton::left, corner});
  w.h.window->dispatch_mouse_up({toolkit::MouseButton::left, corner});
  EXPECT_EQ(w.root_clicks, 0);
  EXPECT_FALSE(w.h.window->is_hovered(w.h.node("root")));
  EXPECT_EQ(outcome(answer), "pending");
}

TEST(QuestionPrompt, TheCardLaysOutMessageDetailAndAnswers) {
  PromptWindow w;
  auto answer = w.ask(kTwoAnswers, std::string("Your games stay installed."));
  toolkit::Node& confirm = w.h.node("0");
  toolkit::Node& cancel = w.h.node("1");
  // Climbs from button to answer row to card, since only the answers are looked up by id here.
  toolkit::Node* row = confirm.layout.parent;
  ASSERT_TRUE(row && row->layout.parent);
  toolkit::Node* card = row->layout.parent;
  EXPECT_EQ(card->children.size(), 3u);
  EXPECT_FLOAT_EQ(card->layout.bounds.width, 440);
  // Centred in the 800×600 window; the answers packed to the card's right edge.
  EXPECT_FLOAT_EQ(card->layout.bounds.x, 180);
  // The last answer ends at 180 + 440 - 24 - 1 = 595, which is 25 px inside the card's right edge
  // at 620.
  EXPECT_FLOAT_EQ(cancel.layout.bounds.x + cancel.layout.bounds.width, card->layout.bounds.x + 440 - 24 - 1);
  EXPECT_LT(confirm.layout.bounds.x, cancel.layout.bounds.x);
  const auto inspection = w.h.window->inspect();
  ASSERT_TRUE(inspection.find("0"));
  EXPECT_EQ(inspection.find("0")->text, "Sign out");
  EXPECT_EQ(inspection.find("1")->text, "Cancel");
}

TEST(QuestionPrompt, WithoutDetailTheAnswersFollowTheMessage) {
  PromptWindow w;
  auto answer = w.ask(kTwoAnswers, std::nullopt);
  toolkit::Node* card = w.h.node("0").layout.parent->layout.parent;
  // One child fewer than with a detail: the missing text leaves no empty element behind.
  EXPECT_EQ(card->children.size(), 2u);
}

TEST(QuestionPrompt, EveryLevelLooksTheSame) {
  std::vector<std::string> looks;
  for (auto level : {PromptLevel::info, PromptLevel::warning, PromptLevel::critical}) {
    PromptWindow w;
    auto answer = w.ask(kTwoAnswers, std::string("d"), level);
    // The whole inspection is compared as text, so any difference it records between levels fails
    // the test.
    looks.push_back(w.h.window->inspect().to_json_lines());
  }
  EXPECT_EQ(looks[0], looks[1]);
  EXPECT_EQ(looks[0], looks[2]);
}

}  // namespace
}  // namespace orvane_launcher::ui
