// Two fields in a real toolkit window on the headless platform: keys, pointer, paint and
// the input method go through the window's own dispatch.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "launcher/ui/text_field/actions.hpp"
#include "launcher/ui/text_field/palette.hpp"
#include "launcher/ui/text_field/text_field.hpp"
#include "tests/launcher/ui/text_field/recording_canvas.hpp"
#include "toolkit/headless.hpp"
#include "toolkit/input_method_edit.hpp"
#include "toolkit/window.hpp"

namespace orvane_launcher::text_field {
namespace {

using testing::RecordingCanvas;

// Counting this action shows which keys the field leaves to the context around it.
struct OuterKey : toolkit::SimpleAction<OuterKey> {
  static constexpr std::string_view kName = "test::OuterKey";
};

// The fields in a column inside an outer key context that binds "up", "down" and "tab".
class TwoFields final : public toolkit::View {
 public:
  toolkit::Element render(toolkit::Window&) override {
    toolkit::Element root = toolkit::div();
    // The expected positions below rest on these numbers: no padding puts the first box at 0, and
    // the gap of 8 puts the second at 44 + 8 = 52.
    root.key_context("Outer").flex_col().gap(8).p(0).w(toolkit::px(300));
    // The handler captures this, so the view must outlive the elements it renders. The fixture
    // holds it for the whole test.
    root.on_action<OuterKey>([this](const OuterKey&, toolkit::Window&) { ++outer_keys; });
    root.child(toolkit::view(a)).child(toolkit::view(b));
    return root;
  }

  std::shared_ptr<TextField> a = TextField::create("E-mail", false);
  std::shared_ptr<TextField> b = TextField::create("Password", true);
  int outer_keys = 0;
};

class TextFieldWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The field's bindings are picked by position, so a change in the order of the batches breaks
    // the key tests.
    app_.keymap().add(ui::key_binding_batches().at(1));
    app_.keymap().add({toolkit::KeyBinding::make<OuterKey>("up", "Outer"),
                       toolkit::KeyBinding::make<OuterKey>("down", "Outer"),
                       toolkit::KeyBinding::make<OuterKey>("tab", "Outer")});
    auto opened = app_.open_window({toolkit::Rect{0, 0, 400, 300}, {}, "fields"},
                                   [this](toolkit::Window&) { return view_; });
    ASSERT_TRUE(opened);
    window_ = *opened;
    // The first paint gives the fields their bounds, without which at() would have nothing to
    // read.
    frame();
  }

  // Lays out and paints the next frame.
  RecordingCanvas frame() {
    app_.run_until_idle();
    RecordingCanvas canvas;
    window_->paint(canvas);
    return canvas;
  }

  void key(std::string_view keystroke, std::string text = {}) {
    auto parsed = toolkit::Keystroke::parse(keystroke);
    // A failed assertion leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(parsed) << keystroke;
    window_->dispatch_key_down({*parsed, std::move(text)});
    frame();
  }
  void type(std::string_view text) {
    // Goes byte by byte, so it suits ASCII text only: a longer character would be sent in pieces.
    for (char c : text) key(c == ' ' ? "space" : std::string(1, c), std::string(1, c));
  }
  void press(toolkit::Point at, bool shift = false) {
    window_->dispatch_mouse_down({toolkit::MouseButton::left, at, {.shift = shift}, 1});
    frame();
  }
  void move(toolkit::Point at) {
    // The move reports the left button as held, which makes it a drag. A plain move passes no
    // button.
    window_->dispatch_mouse_move({at, toolkit::MouseButton::left, {}});
    frame();
  }
  void release(toolkit::Point at) {
    window_->dispatch_mouse_up({toolkit::MouseButton::left, at, {}});
    frame();
  }
  // A point on the line of `field` at x pixels into its text.
  toolkit::Point at(const TextField& field, float x) const {
    return {field.last_bounds()->x + x, field.last_bounds()->y + 5};
  }
  toolkit::HeadlessWindow& platform() { return *toolkit::headless_window(*window_); }

  // Members are destroyed in reverse order, so the fixture lets go of the window and the view
  // before the app.
  toolkit::HeadlessApp app_;
  std::shared_ptr<TwoFields> view_ = std::make_shared<TwoFields>();
  std::shared_ptr<toolkit::Window> window_;
};

TEST_F(TextFieldWindowTest, EachBindingReachesOnlyTheFocusedField) {
  TextField& a = *view_->a;
  TextField& b = *view_->b;
  window_->focus(b.focus_handle());
  frame();
  // Leaves the second field with text and its caret at 6, so that a key reaching it by mistake
  // would show.
  type("secret");
  window_->focus(a.focus_handle());
  frame();
  type("hello");
  int entered_a = 0;
  int entered_b = 0;
  auto sa = a.enter_pressed().subscribe([&](const EnterPressed&) { ++entered_a; });
  auto sb = b.enter_pressed().subscribe([&](const EnterPressed&) { ++entered_b; });

  const struct {
    std::string keystroke;
    std::string content;
    ByteRange selection;
  } steps[] = {
      {"left", "hello", {4, 4}},       {"right", "hello", {5, 5}},       {"home", "hello", {0, 0}},
      {"end", "hello", {5, 5}},        {"shift-left", "hello", {4, 5}},  {"shift-right", "hello", {5, 5}},
      {"backspace", "hell", {4, 4}},   {"home", "hell", {0, 0}},         {"delete", "ell", {0, 0}},
      {"ctrl-a", "ell", {0, 3}},       {"ctrl-c", "ell", {0, 3}},        {"ctrl-x", "", {0, 0}},
      {"ctrl-v", "ell", {3, 3}},       {"enter", "ell", {3, 3}},
  };
  // The steps build on each other: ctrl-x takes the "ell" that ctrl-a selected, and ctrl-v can
  // only bring it back because the cut put it on the clipboard.
  for (const auto& step : steps) {
    key(step.keystroke);
    EXPECT_EQ(a.content(), step.content) << step.keystroke;
    EXPECT_EQ(a.selected_range(), step.selection) << step.keystroke;
    EXPECT_EQ(b.content(), "secret") << step.keystroke;
    EXPECT_EQ(b.selected_range(), (ByteRange{6, 6})) << step.keystroke;
  }
  EXPECT_EQ(entered_a, 1);
  EXPECT_EQ(entered_b, 0);
  EXPECT_EQ(view_->outer_keys, 0) << "left and right are the field's, not the outer context's";
}

TEST_F(TextFieldWindowTest, UpDownAndTabAreNotTheFields) {
  TextField& a = *view_->a;
  window_->focus(a.focus_handle());
  frame();
  type("ab");
  // The caret goes between the letters, as a field that took "up" or "down" for itself might move
  // to 0 or 2, which would not show from an end.
  key("left");
  for (const char* k : {"up", "down", "tab"}) key(k);
  EXPECT_EQ(view_->outer_keys, 3);
  EXPECT_EQ(a.content(), "ab");
  EXPECT_EQ(a.selected_range(), (ByteRange{1, 1}));
}

TEST_F(TextFieldWindowTest, CopyInOneFieldPasteInTheOther) {
  TextField& a = *view_->a;
  window_->focus(a.focus_handle());
  frame();
  type("copy me");
  key("ctrl-a");
  key("ctrl-c");
  EXPECT_EQ(app_.clipboard().read_text(), "copy me");
  // The masked field takes the paste but gives nothing back.
  TextField& b = *view_->b;
  window_->focus(b.focus_handle());
  frame();
  key("ctrl-v");
  EXPECT_EQ(b.content(), "copy me");
  // Everything is selected first, so the cut is refused because the field is masked and not
  // because there is nothing to cut.
  key("ctrl-a");
  key("ctrl-x");
  EXPECT_EQ(b.content(), "copy me");
  EXPECT_EQ(app_.clipboard().read_text(), "copy me");
}

TEST_F(TextFieldWindowTest, PressFocusesDragSelectsAndAReleaseOutsideEndsTheDrag) {
  TextField& a = *view_->a;
  TextField& b = *view_->b;
  // Focus starts in the other field, so the press has to move it.
  window_->focus(b.focus_handle());
  frame();
  a.replace_text(std::nullopt, "abcdefgh");  // 8 px a letter
  frame();
  // A press goes to the nearest letter boundary: 17 px is next to 16, which is offset 2, and the
  // later 41 px is next to 40, offset 5.
  press(at(a, 17));
  EXPECT_TRUE(window_->is_focused(a.focus_handle()));
  EXPECT_EQ(a.selected_range(), (ByteRange{2, 2}));
  move(at(a, 41));
  EXPECT_EQ(a.selected_range(), (ByteRange{2, 5}));
  // Leaving the field: moves outside change nothing; a release there ends the drag.
  move({350, 200});
  EXPECT_EQ(a.selected_range(), (ByteRange{2, 5}));
  release({350, 200});
  EXPECT_FALSE(a.is_selecting());
  // Had the drag still been on, 60 px would move the end beyond 5.
  window_->dispatch_mouse_move({at(a, 60), std::nullopt, {}});
  frame();
  EXPECT_EQ(a.selected_range(), (ByteRange{2, 5}));

  // Shift+press moves the active end, and the drag goes on from there.
  press(at(a, 57), true);
  EXPECT_EQ(a.selected_range(), (ByteRange{2, 7}));
  // At 7 px the nearest boundary is 8, offset 1. The moving end has crossed the fixed end at 2, so
  // the selection is 1..2 and reversed.
  move(at(a, 7));
  EXPECT_EQ(a.selected_range(), (ByteRange{1, 2}));
  EXPECT_TRUE(a.selection_reversed());
  release(at(a, 7));
  EXPECT_FALSE(a.is_selecting());
}

TEST_F(TextFieldWindowTest, PaintShowsFocusCursorAndSelection) {
  TextField& a = *view_->a;
  TextField& b = *view_->b;
  // The second field gets its selection without ever being focused, to show that the highlight
  // doesn't depend on focus.
  b.replace_text(std::nullopt, "pw");
  b.select_all();
  window_->focus(a.focus_handle());
  RecordingCanvas canvas = frame();

  // The box: 44 px high, text area inside 1 px border and the padding.
  ASSERT_TRUE(a.last_bounds());
  // The text area starts 13 px in from each side, and 300 - 26 = 274. Above and below it 11 px
  // remain of the 44.
  EXPECT_EQ(*a.last_bounds(), (toolkit::Rect{13, 11, 274, 22}));
  EXPECT_EQ(*b.last_bounds(), (toolkit::Rect{13, 11 + 44 + 8, 274, 22}));

  ASSERT_EQ(canvas.lines.size(), 2u);
  EXPECT_EQ(canvas.lines[0].text, "E-mail") << "the placeholder";
  EXPECT_EQ(canvas.lines[0].runs.at(0).color, kPlaceholder);
  EXPECT_EQ(canvas.lines[1].text, "\u2022\u2022");

  // Only the focused field draws its cursor, unclipped; the other keeps its highlight.
  const auto cursors = canvas.filled(kAccent);
  ASSERT_EQ(cursors.size(), 1u);
  // The field is empty, so its cursor stands at the left edge of the text area, over the
  // placeholder.
  EXPECT_EQ(cursors[0].rect, (toolkit::Rect{13, 11, 2, 22}));
  const auto selections = canvas.filled(kSelection);
  ASSERT_EQ(selections.size(), 1u);
  // Two bullets of 8 px each make the 16 px width, and 11 + 44 + 8 = 63 is the top of the second
  // text area.
  EXPECT_EQ(selections[0].rect, (toolkit::Rect{13, 63, 16, 22}));
  EXPECT_GT(selections[0].clips, 0);

  // Borders follow the focus at render time.
  int focused_borders = 0;
  int plain_borders = 0;
  for (const auto& border : canvas.borders) {
    focused_borders += border.color == kAccent;
    plain_borders += border.color == kBorder;
  }
  EXPECT_EQ(focused_borders, 1);
  EXPECT_EQ(plain_borders, 1);

  // Only the focused field answers the input method.
  ASSERT_NE(window_->input_handler(), nullptr);
  EXPECT_FALSE(window_->input_handler()->hides_text());
  window_->focus(b.focus_handle());
  frame();
  ASSERT_NE(window_->input_handler(), nullptr);
  EXPECT_TRUE(window_->input_handler()->hides_text());
  // Gaining the focus from code leaves the earlier selection as it was.
  EXPECT_EQ(b.selected_range(), (ByteRange{0, 2}));
}

TEST_F(TextFieldWindowTest, ControlKeysTypeNothing) {
  TextField& a = *view_->a;
  window_->focus(a.focus_handle());
  frame();
  key("x", "x");
  const struct {
    std::string keystroke;
    std::string text;
  } keys[] = {
      {"escape", "\x1b"}, {"shift-enter", "\r"}, {"ctrl-b", "\x02"}, {"ctrl-shift-z", "\x1a"},
      {"super-a", "a"},   {"tab", "\t"},         {"ctrl-k", "k"},
  };
  for (const auto& k : keys) key(k.keystroke, k.text);
  EXPECT_EQ(a.content(), "x");
  // Space has a key name like the others here and still has to type its character.
  key("space", " ");
  EXPECT_EQ(a.content(), "x ");
}

TEST_F(TextFieldWindowTest, ACompositionFollowsTheFocusOnlyAfterItsCommit) {
  TextField& a = *view_->a;
  TextField& b = *view_->b;
  window_->focus(a.focus_handle());
  frame();
  toolkit::InputMethodEdit preedit;
  preedit.preedit = "ni";
  // Goes through the handler the window installed for the focused field, so the frame after the
  // focus change has to come first.
  toolkit::apply_input_method_edit(*window_->input_handler(), preedit);
  frame();
  EXPECT_EQ(a.marked_range(), (ByteRange{0, 2}));
  const int commits = platform().input_method_commits;
  window_->focus(b.focus_handle());
  // Checked without a frame in between: the request has to come from the focus call itself, while
  // the composing field can still take the commit.
  EXPECT_EQ(platform().input_method_commits, commits + 1) << "asked to commit before the focus moved";

  // Moving the focus without a composition asks nothing.
  frame();
  window_->focus(a.focus_handle());
  EXPECT_EQ(platform().input_method_commits, commits + 1);
}

TEST_F(TextFieldWindowTest, AKeyEditOverACompositionResetsTheInputMethod) {
  TextField& a = *view_->a;
  window_->focus(a.focus_handle());
  frame();
  toolkit::InputMethodEdit preedit;
  preedit.preedit = "ni";
  toolkit::apply_input_method_edit(*window_->input_handler(), preedit);
  frame();
  const int resets = platform().input_method_resets;
  // One backspace removes the whole composed "ni" and not just its last letter, and the input
  // method has to drop its copy as well.
  key("backspace");
  EXPECT_EQ(a.content(), "");
  EXPECT_EQ(platform().input_method_resets, resets + 1);
  key("backspace");
  EXPECT_EQ(platform().input_method_resets, resets + 1) << "nothing composed, nothing to reset";
}

TEST_F(TextFieldWindowTest, TextTypedRightAfterAFocusMoveNeverReachesTheOldField) {
  TextField& a = *view_->a;
  TextField& b = *view_->b;
  window_->focus(a.focus_handle());
  frame();
  window_->focus(b.focus_handle());
  auto parsed = toolkit::Keystroke::parse("z");
  // No frame has run since the focus moved, so a handler left from the last paint would still
  // belong to the first field.
  window_->dispatch_key_down({*parsed, "z"});  // before the next paint
  EXPECT_EQ(a.content(), "");
}

TEST_F(TextFieldWindowTest, TheInputMethodIsAskedAgainOnlyAfterAChange) {
  TextField& a = *view_->a;
  window_->focus(a.focus_handle());
  frame();
  // A second frame lets the handler settle before the count is taken.
  frame();
  const int asked = platform().input_handler_changes;
  // Forces a repaint with nothing changed in the field, which must not look like new input state
  // to the platform.
  window_->refresh();
  frame();
  EXPECT_EQ(platform().input_handler_changes, asked) << "an unchanged field keeps its handler";
  type("q");
  EXPECT_GT(platform().input_handler_changes, asked);
}

}  // namespace
}  // namespace orvane_launcher::text_field
