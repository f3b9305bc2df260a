/*
 * Checks the conversions between Qt's input and the toolkit's: key codes to keystrokes, wheel
 * deltas to pixels, and input method queries and events to an InputHandler. The key and wheel
 * tests call the conversion functions with plain values and need no window. The input method test
 * opens one, installs a Recorder as its handler, and then compares the answers Qt would get and
 * the calls the handler received.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QInputMethodEvent>

#include "tests/toolkit/qt/qt_support.hpp"
#include "toolkit/qt/input.hpp"

using namespace toolkit;
using toolkit::qt::key_down_from;

namespace {

// A key that converts to nothing becomes "(none)", so the tests can compare it as text instead of
// reading an empty optional.
std::string stroke(int key, Qt::KeyboardModifiers m = Qt::NoModifier, const QString& text = {}) {
  auto e = key_down_from(key, m, text);
  return e ? e->keystroke.to_string() : "(none)";
}

// The keypad flag leaves no trace in the name, so Enter and the arrows on the keypad read like the
// main ones. A modifier key pressed alone is no keystroke.
TEST(KeyConversion, NamedKeys) {
  EXPECT_EQ(stroke(Qt::Key_Return), "enter");
  EXPECT_EQ(stroke(Qt::Key_Enter, Qt::KeypadModifier), "enter");
  EXPECT_EQ(stroke(Qt::Key_Backtab, Qt::ShiftModifier), "shift-tab");
  EXPECT_EQ(stroke(Qt::Key_Backtab), "shift-tab") << "Backtab is shift-tab even without the flag";
  EXPECT_EQ(stroke(Qt::Key_Tab), "tab");
  EXPECT_EQ(stroke(Qt::Key_Left, Qt::KeypadModifier), "left");
  EXPECT_EQ(stroke(Qt::Key_Up, Qt::KeypadModifier), "up");
  EXPECT_EQ(stroke(Qt::Key_Left, Qt::ShiftModifier), "shift-left");
  EXPECT_EQ(stroke(Qt::Key_Escape), "escape");
  EXPECT_EQ(stroke(Qt::Key_Backspace), "backspace");
  EXPECT_EQ(stroke(Qt::Key_Delete), "delete");
  EXPECT_EQ(stroke(Qt::Key_Home), "home");
  EXPECT_EQ(stroke(Qt::Key_End), "end");
  EXPECT_EQ(stroke(Qt::Key_F5), "f5");
  EXPECT_EQ(stroke(Qt::Key_Shift, Qt::ShiftModifier), "(none)");
  EXPECT_EQ(stroke(Qt::Key_Control, Qt::ControlModifier), "(none)");
}

TEST(KeyConversion, LettersAndText) {
  // Qt delivers Ctrl+A with the character U+0001 as its text. The name has to come from the key
  // code, and the character must not reach the text to be typed.
  auto a = key_down_from(Qt::Key_A, Qt::ControlModifier, QString(QChar(1)));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->keystroke.to_string(), "ctrl-a");
  EXPECT_EQ(a->text, "") << "a control character types nothing";
  auto shifted = key_down_from(Qt::Key_A, Qt::ShiftModifier, "A");
  EXPECT_EQ(shifted->keystroke.to_string(), "shift-a");
  EXPECT_EQ(shifted->text, "A");
  // The keypad flag is dropped while ctrl stays, and the next line fixes the order in which
  // modifiers are written: ctrl before shift.
  EXPECT_EQ(stroke(Qt::Key_V, Qt::ControlModifier | Qt::KeypadModifier), "ctrl-v");
  EXPECT_EQ(stroke(Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier), "ctrl-shift-x");
  EXPECT_EQ(stroke(Qt::Key_Comma, Qt::NoModifier, ","), ",");
  EXPECT_EQ(stroke(Qt::Key_5, Qt::KeypadModifier, "5"), "5");
  // A space is spelled out as a key name but stays a real space as typed text.
  auto space = key_down_from(Qt::Key_Space, Qt::NoModifier, " ");
  EXPECT_EQ(space->keystroke.key, "space");
  EXPECT_EQ(space->text, " ");
  auto umlaut = key_down_from(Qt::Key_Adiaeresis, Qt::NoModifier, QString::fromUtf8("ä"));
  ASSERT_TRUE(umlaut);
  EXPECT_EQ(umlaut->text, "ä");
}

TEST(KeyConversion, EveryBoundKeystrokeParsesBack) {
  for (const char* text : {"left", "right", "up", "down", "tab", "shift-tab", "backspace", "delete", "shift-left",
                           "shift-right", "home", "end", "enter", "ctrl-a", "ctrl-v", "ctrl-c", "ctrl-x"}) {
    EXPECT_TRUE(Keystroke::parse(text)) << text;
  }
}

TEST(WheelConversion, NotchesAndPixels) {
  // An angle of 120 is one notch of an ordinary wheel. With no pixel delta it becomes 48 pixels
  // and keeps its sign, so -120 gives -48; when a pixel delta is present, as below, it is used
  // unchanged and the angle is ignored.
  auto notch = toolkit::qt::wheel_from({10, 20}, {}, {0, -120}, Qt::NoModifier);
  EXPECT_FLOAT_EQ(notch.delta.y, -48);
  auto pixels = toolkit::qt::wheel_from({10, 20}, {3, 7}, {0, -120}, Qt::NoModifier);
  EXPECT_FLOAT_EQ(pixels.delta.x, 3);
  EXPECT_FLOAT_EQ(pixels.delta.y, 7);
}

// Answers each query with a fixed value and notes each change as a line of text, so one comparison
// of calls checks which changes came, in which order and with what arguments.
struct Recorder : InputHandler {
  std::string text = "héllo";
  std::vector<std::string> calls;
  // The selection runs from 2 to 4 and is not reversed, which is why the test expects the cursor
  // at 4 and the anchor at 2.
  Selection selected_text_range() override { return {{2, 4}, false}; }
  std::optional<Utf16Range> marked_text_range() override { return marked; }
  std::string text_for_range(Utf16Range r, Utf16Range& adjusted) override {
    // The end is limited to 5, the length of the text in UTF-16 units; in UTF-8 it has 6 bytes,
    // since é takes two.
    adjusted = {r.start, std::min<std::size_t>(r.end, 5)};
    return text;
  }
  // Writes "-" when no range is given. Replacing text ends a composition, so the marked range is
  // cleared.
  void replace_text_in_range(std::optional<Utf16Range> r, std::string_view t) override {
    calls.push_back("replace " + (r ? std::to_string(r->start) + ".." + std::to_string(r->end) : std::string("-")) + " " +
                    std::string(t));
    marked.reset();
  }
  void replace_and_mark_text_in_range(std::optional<Utf16Range>, std::string_view t,
                                      std::optional<Utf16Range> sel) override {
    calls.push_back("mark " + std::string(t) + (sel ? " @" + std::to_string(sel->start) : ""));
    // The mark starts at 2, where the selection starts. The byte count serves as a UTF-16 length
    // for the ASCII text used here: "ka" marks 2 to 4.
    marked = Utf16Range{2, 2 + t.size()};
  }
  void unmark_text() override { calls.push_back("unmark"); }
  std::optional<Rect> bounds_for_range(Utf16Range) override { return Rect{30, 40, 0, 20}; }
  std::optional<std::size_t> character_index_for_point(Point) override { return 1; }
  std::optional<Utf16Range> marked;
};

TEST(InputMethod, QueriesAndEventsReachTheFocusedHandler) {
  auto window = qt_test::open([](Window&) { return div().size_full(); });
  ASSERT_TRUE(window);
  auto recorder = std::make_shared<Recorder>();
  // Without a handler the window must report that it takes no text; installing one on the next
  // line turns that round.
  EXPECT_FALSE(toolkit::qt::input_method_query(*window, Qt::ImEnabled).toBool());
  window->handle_input(recorder, {10, 10, 200, 22});
  EXPECT_TRUE(toolkit::qt::input_method_query(*window, Qt::ImEnabled).toBool());
  EXPECT_EQ(toolkit::qt::input_method_query(*window, Qt::ImCursorPosition).toInt(), 4);
  EXPECT_EQ(toolkit::qt::input_method_query(*window, Qt::ImAnchorPosition).toInt(), 2);
  EXPECT_EQ(toolkit::qt::input_method_query(*window, Qt::ImSurroundingText).toString(), QString::fromUtf8("héllo"));
  EXPECT_EQ(toolkit::qt::input_method_query(*window, Qt::ImCursorRectangle).toRectF(), QRectF(30, 40, 0, 20));

  // The cursor attribute places the cursor after the first character of "ka", which the recorder
  // notes as "@1".
  QList<QInputMethodEvent::Attribute> attributes{{QInputMethodEvent::Cursor, 1, 1}};
  QInputMethodEvent compose(QStringLiteral("ka"), attributes);
  toolkit::qt::apply_input_method_event(*window, compose);
  // An event with only a commit string ends the composition by a single replace call. The exact
  // comparison below would also fail on an extra unmark.
  QInputMethodEvent commit;
  commit.setCommitString(QString::fromUtf8("か"));
  toolkit::qt::apply_input_method_event(*window, commit);
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"mark ka @1", "replace - か"}));
  window->close();
  qt_test::spin();
}

}  // namespace
