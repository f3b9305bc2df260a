// Text fields in an offscreen Qt window: Qt's key, mouse and input-method events through
// the toolkit's Qt layer, in DejaVu Sans.
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "launcher/ui/text_field/display_text.hpp"
#include "launcher/ui/text_field/palette.hpp"
#include "launcher/ui/text_field/toolkit_line.hpp"
#include "tests/launcher/ui/text_field/recording_canvas.hpp"
#include "tests/launcher/ui/text_field/qt/qt_fields.hpp"
#include "toolkit/qt/input.hpp"
#include "toolkit/qt/text_system.hpp"

namespace orvane_launcher::text_field {
namespace {

using testing::QtFields;

// An input-method event: a preedit with its cursor, or a commit with its replacement.
struct Im {
  QString preedit;
  // Without a value the event carries no Cursor attribute, so the field has to choose the caret's
  // place in the preedit itself.
  std::optional<int> cursor;
  QString commit{};
  // Where the replaced text begins, relative to the cursor, and how much of it there is. Qt counts
  // both in UTF-16 units, while the field's own offsets are UTF-8 bytes.
  int start = 0;
  int length = 0;
};
Im preedit_event(const QString& preedit, std::optional<int> cursor = std::nullopt) { return {preedit, cursor}; }
// The preedit stays empty, so a commit also ends a composition that is under way.
Im commit_event(const QString& commit, int start = 0, int length = 0) { return {{}, std::nullopt, commit, start, length}; }

// GoogleTest builds a fresh fixture for each test, so each one starts with a new window and two
// empty fields.
class QtTextFieldTest : public ::testing::Test {
 protected:
  // Delivers the event synchronously, then waits for a painted frame, so that last_layout(),
  // last_bounds() and scroll_x() describe the new text when a test reads them.
  void send(const Im& im) {
    QList<QInputMethodEvent::Attribute> attributes;
    // In a Cursor attribute the first number is the position and the second the visibility: 1
    // shows the caret, 0 would hide it.
    if (im.cursor) attributes.append({QInputMethodEvent::Cursor, *im.cursor, 1, QVariant()});
    QInputMethodEvent event(im.preedit, attributes);
    // A default Im skips this and goes out with neither preedit nor commit, which is how an input
    // method cancels a composition. A length above 0 with an empty commit would still go through,
    // as a plain deletion.
    if (!im.commit.isEmpty() || im.length > 0) event.setCommitString(im.commit, im.start, im.length);
    QCoreApplication::sendEvent(fields_.qwindow(), &event);
    fields_.wait_for_frame();
  }
  // The receiver writes its answer into the event itself. A query left unanswered comes back as an
  // invalid QVariant, which converts to false, 0 or an empty string.
  QVariant query(Qt::InputMethodQuery what) {
    QInputMethodQueryEvent event(what);
    QCoreApplication::sendEvent(fields_.qwindow(), &event);
    return event.value(what);
  }
  // The caret the next frame paints, its x from the layout the frame shapes.
  std::optional<toolkit::Rect> painted_cursor() {
    // After the real frame the window is painted once more into a recording canvas, and the caret
    // is picked out by its fill colour. No such rectangle, or more than one, gives nullopt, so a
    // test asserts the result before it first dereferences it.
    fields_.wait_for_frame();
    testing::RecordingCanvas canvas;
    fields_.window->paint(canvas);
    const auto cursors = canvas.filled(kAccent);
    if (cursors.size() != 1) return std::nullopt;
    return cursors.front().rect;
  }
  // The indices here and in masked() follow the order in which fields_ is built below.
  TextField& plain() { return *fields_.view->fields[0]; }
  TextField& masked() { return *fields_.view->fields[1]; }

  QtFields fields_{{TextField::create("E-mail", false), TextField::create("Password", true)}};
};

TEST_F(QtTextFieldTest, TypedKeysAndControlKeys) {
  fields_.focus(0);
  ASSERT_NE(fields_.qwindow(), nullptr);
  QTest::keyClick(fields_.qwindow(), 'h');
  // The char overload of keyClick only takes ASCII, so this key passes its text explicitly.
  QTest::sendKeyEvent(QTest::Click, fields_.qwindow(), Qt::Key_Eacute, QString::fromUtf8("\u00e9"), Qt::NoModifier);
  QTest::keyClick(fields_.qwindow(), ' ');
  QTest::keyClick(fields_.qwindow(), 'l');
  fields_.wait_for_frame();
  EXPECT_EQ(plain().content(), "h\u00e9 l");
  // Keys whose text is a control character, and keys with Ctrl or Meta held, type nothing.
  QTest::keyClick(fields_.qwindow(), Qt::Key_Escape);
  QTest::keyClick(fields_.qwindow(), Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClick(fields_.qwindow(), Qt::Key_Tab, Qt::ControlModifier);
  QTest::keyClick(fields_.qwindow(), Qt::Key_B, Qt::ControlModifier);
  QTest::keyClick(fields_.qwindow(), Qt::Key_Q, Qt::MetaModifier);
  // Backspace shows that the five keys above typed nothing: it removes the "l". Had one of them
  // inserted a character, that character would go instead and the "l" would remain.
  QTest::keyClick(fields_.qwindow(), Qt::Key_Backspace);
  fields_.wait_for_frame();
  EXPECT_EQ(plain().content(), "h\u00e9 ");
  // Keypad Enter is "enter".
  int entered = 0;
  // The counter is declared before the subscription, so it outlives the handler that refers to it.
  // Key events arrive synchronously, so the count can be checked without waiting for a frame.
  auto subscription = plain().enter_pressed().subscribe([&](const EnterPressed&) { ++entered; });
  QTest::keyClick(fields_.qwindow(), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(entered, 1);
  EXPECT_TRUE(masked().content().empty()) << "only the focused field";
}

TEST_F(QtTextFieldTest, InputMethodEventSequences) {
  fields_.focus(0);
  send(commit_event("ab"));
  // Puts the cursor between "a" and "b", so that text on both sides shows whether a step touches
  // more than it should.
  plain().move_to(1);
  // The steps build on one another: each starts from the content and cursor the previous one left,
  // so they can't be reordered or run alone.
  const struct {
    const char* name;
    Im event;
    std::string content;
    std::optional<ByteRange> marked;
    // Both ranges are byte offsets into the content, which includes the preedit while a
    // composition is open.
    ByteRange selection;
  } steps[] = {
      {"preedit n", preedit_event("n", 1), "anb", ByteRange{1, 2}, {2, 2}},
      {"preedit ni", preedit_event("ni", 2), "anib", ByteRange{1, 3}, {3, 3}},
      {"commit", commit_event(QString::fromUtf8("\u4f60")), "a\u4f60b", std::nullopt, {4, 4}},
      {"commit over the character before", commit_event("X", -1, 1), "aXb", std::nullopt, {2, 2}},
      {"cursor inside the preedit", preedit_event("xyz", 1), "aXxyzb", ByteRange{2, 5}, {3, 3}},
      {"empty event", Im{}, "aXb", std::nullopt, {2, 2}},
  };
  // Traced: "ni" replaces the marked "n" instead of following it. The committed character takes
  // three bytes, so the cursor goes from 1 to 4. The commit at -1 with length 1 removes that whole
  // character, one UTF-16 unit but three bytes, and leaves the cursor at 2 after "X". The preedit
  // "xyz" then marks 2 to 5, and its cursor 1 lands on 2 + 1 = 3.
  for (const auto& step : steps) {
    send(step.event);
    EXPECT_EQ(plain().content(), step.content) << step.name;
    EXPECT_EQ(plain().marked_range(), step.marked) << step.name;
    EXPECT_EQ(plain().selected_range(), step.selection) << step.name;
  }
}

TEST_F(QtTextFieldTest, QueriesLeaveTheCompositionOutAndMaskPasswords) {
  fields_.focus(0);
  send(commit_event(QString::fromUtf8("ab\U0001F600cd")));
  // Byte 6 is just after the emoji: two letters of one byte each and four bytes for the emoji. Qt
  // counts the emoji as two UTF-16 units, so the same place is position 4 in the queries below.
  plain().move_to(6);
  // The content now holds "zz" at the cursor, yet the surrounding text and the cursor position
  // must read as if it were absent.
  send(preedit_event("zz"));
  EXPECT_TRUE(query(Qt::ImEnabled).toBool());
  EXPECT_EQ(query(Qt::ImSurroundingText).toString(), QString::fromUtf8("ab\U0001F600cd"));
  EXPECT_EQ(query(Qt::ImCursorPosition).toInt(), 4);
  EXPECT_EQ(query(Qt::ImTextBeforeCursor).toString(), QString::fromUtf8("ab\U0001F600"));
  EXPECT_EQ(query(Qt::ImTextAfterCursor).toString(), QStringLiteral("cd"));
  EXPECT_EQ(query(Qt::ImHints).toInt(), static_cast<int>(Qt::ImhNone));
  const QRectF cursor = query(Qt::ImCursorRectangle).toRectF();
  // The bounds are optional, so they are asserted before the lines below dereference them.
  ASSERT_TRUE(plain().last_bounds());
  EXPECT_FLOAT_EQ(cursor.top(), plain().last_bounds()->y);
  EXPECT_FLOAT_EQ(cursor.height(), plain().last_bounds()->height);
  EXPECT_EQ(cursor.width(), 0);
  EXPECT_GT(cursor.left(), plain().last_bounds()->x);
  // Commits the preedit so that the first field has no open composition when the focus moves on.
  send(commit_event("zz"));

  fields_.focus(1);
  // Five bytes but four characters, hence four bullets: the mask counts characters, not bytes.
  send(commit_event(QString::fromUtf8("p\u00e4ss")));
  masked().select_all();
  // select_all() bypasses send(), so the frame has to be waited for here.
  fields_.wait_for_frame();
  EXPECT_EQ(query(Qt::ImSurroundingText).toString(), QString::fromUtf8("\u2022\u2022\u2022\u2022"));
  EXPECT_EQ(query(Qt::ImCurrentSelection).toString(), QString::fromUtf8("\u2022\u2022\u2022\u2022"));
  // The hints are a bit set. Each expected flag is tested on its own, so further flags do no harm,
  // whereas the plain field above must report exactly none.
  const int hints = query(Qt::ImHints).toInt();
  for (Qt::InputMethodHint hint :
       {Qt::ImhHiddenText, Qt::ImhSensitiveData, Qt::ImhNoPredictiveText, Qt::ImhNoAutoUppercase}) {
    EXPECT_TRUE(hints & hint) << hint;
  }
  // Compositions still work there, shown as bullets.
  masked().move_to(5);
  send(preedit_event("k"));
  EXPECT_EQ(masked().content(), "p\u00e4ssk");
  EXPECT_EQ(masked().display_text(), "\u2022\u2022\u2022\u2022\u2022");
}

// The path the platform's input context takes: QInputMethod asks the focus object, and
// with no meta-object method to call it sends the window a QInputMethodQueryEvent. The
// point argument of ImCursorPosition is lost on the way, so it answers the cursor.
TEST_F(QtTextFieldTest, QueriesReachQtThroughTheFocusObject) {
  fields_.qwindow()->requestActivate();
  // Activation is asynchronous, and Qt finds the focus object through the focus window, so queries
  // sent earlier would not reach this window.
  ASSERT_TRUE(testing::qt_app().process_until([&] { return QGuiApplication::focusWindow() == fields_.qwindow(); }, 10000));
  ASSERT_EQ(QGuiApplication::focusObject(), fields_.qwindow());
  const auto ask = [](Qt::InputMethodQuery what, const QVariant& argument = {}) {
    return QGuiApplication::inputMethod()->queryFocusObject(what, argument);
  };
  EXPECT_FALSE(ask(Qt::ImEnabled).toBool()) << "no field focused";
  fields_.focus(0);
  send(commit_event(QString::fromUtf8("h\u00e9llo")));
  // Extends the selection backwards from the end: the cursor moves to 1 and the anchor stays at
  // byte 6, which Qt sees as position 5 because the accented letter is two bytes but one unit.
  // Text before and after is split at the cursor, so the selected part counts as text after it.
  plain().select_to(1);
  fields_.wait_for_frame();
  EXPECT_TRUE(ask(Qt::ImEnabled).toBool());
  EXPECT_EQ(ask(Qt::ImSurroundingText).toString(), QString::fromUtf8("h\u00e9llo"));
  EXPECT_EQ(ask(Qt::ImCursorPosition).toInt(), 1);
  EXPECT_EQ(ask(Qt::ImCursorPosition, QPointF(1, 1)).toInt(), 1);
  EXPECT_EQ(ask(Qt::ImAnchorPosition).toInt(), 5);
  EXPECT_EQ(ask(Qt::ImCurrentSelection).toString(), QString::fromUtf8("\u00e9llo"));
  EXPECT_EQ(ask(Qt::ImTextBeforeCursor).toString(), QStringLiteral("h"));
  EXPECT_EQ(ask(Qt::ImTextAfterCursor).toString(), QString::fromUtf8("\u00e9llo"));
  EXPECT_EQ(ask(Qt::ImHints).toInt(), static_cast<int>(Qt::ImhNone));
  const QRectF cursor = ask(Qt::ImCursorRectangle).toRectF();
  EXPECT_FLOAT_EQ(cursor.top(), plain().last_bounds()->y);
  EXPECT_GT(cursor.left(), plain().last_bounds()->x);
  EXPECT_LT(cursor.left(), ask(Qt::ImAnchorRectangle).toRectF().left());

  fields_.focus(1);
  send(commit_event(QStringLiteral("pw")));
  EXPECT_EQ(ask(Qt::ImSurroundingText).toString(), QString::fromUtf8("\u2022\u2022"));
  EXPECT_TRUE(ask(Qt::ImHints).toInt() & Qt::ImhHiddenText);
}

TEST_F(QtTextFieldTest, APressPlacesTheCursorAndADragSelects) {
  // Focus starts on the other field, so the press itself has to bring it to the plain one.
  fields_.focus(1);
  plain().replace_text(std::nullopt, "abcdefgh");
  fields_.wait_for_frame();
  ASSERT_TRUE(plain().last_layout());
  const Bounds text = *plain().last_bounds();
  // Offsets are bytes, which equal letter indices in this ASCII text: 2 is the edge before "c", 5
  // the edge before "f".
  const float c = plain().last_layout()->x_position(2);
  const float f = plain().last_layout()->x_position(5);
  // Mouse events take whole pixels. Rounding moves the point by at most half a pixel, too little
  // to bring another letter's edge nearer.
  const QPoint at_c(static_cast<int>(std::lround(text.x + c)), static_cast<int>(text.y + 10));
  const QPoint at_f(static_cast<int>(std::lround(text.x + f)), static_cast<int>(text.y + 10));
  QTest::mousePress(fields_.qwindow(), Qt::LeftButton, {}, at_c);
  fields_.wait_for_frame();
  EXPECT_TRUE(fields_.window->is_focused(plain().focus_handle()));
  EXPECT_EQ(plain().selected_range(), (ByteRange{2, 2}));
  QTest::mouseMove(fields_.qwindow(), at_f);
  QTest::mouseRelease(fields_.qwindow(), Qt::LeftButton, {}, at_f);
  fields_.wait_for_frame();
  EXPECT_EQ(plain().selected_range(), (ByteRange{2, 5}));
  EXPECT_FALSE(plain().is_selecting());
}

// Right-to-left words, with and without points and vowel marks: every caret stays on the
// line, and a press lands on the nearer edge of the cluster under it, the start of a
// cluster being its right edge. Right of the line is the start, left of it the end.
TEST_F(QtTextFieldTest, RightToLeftPressesLandOnTheNearerClusterEdge) {
  fields_.focus(0);
  const struct {
    const char* word;
    // Two bytes for each letter and each mark. In the third word the first and third letters carry
    // a mark, so their clusters span four bytes: 0 to 4 and 6 to 10.
    std::vector<std::size_t> boundaries;  // the cluster starts and the end
  } words[] = {
      {"\u05e9\u05dc\u05d5\u05dd", {0, 2, 4, 6, 8}},
      {"\u0633\u0644\u0627\u0645", {0, 2, 4, 6, 8}},
      {"\u05e9\u05b8\u05dc\u05d5\u05b9\u05dd", {0, 4, 6, 10, 12}},
      {"\u0633\u064e\u0644\u0627\u0645", {0, 4, 6, 8, 10}},
  };
  for (const auto& w : words) {
    plain().clear();
    send(commit_event(QString::fromUtf8(w.word)));
    const DisplayLine& line = *plain().last_layout();
    const Bounds text = *plain().last_bounds();
    EXPECT_GT(line.width(), 10) << w.word;
    // Steps through all byte offsets, including those inside a character or between a letter and
    // its mark, and the one past the last byte.
    for (std::size_t offset = 0; offset <= plain().content().size(); ++offset) {
      EXPECT_GE(line.x_position(offset), 0) << w.word << " at " << offset;
      EXPECT_LE(line.x_position(offset), line.width()) << w.word << " at " << offset;
    }
    // Asks the field directly instead of sending a mouse event, so fractional positions and points
    // outside the line can be tried.
    const auto press = [&](float x) { return plain().index_for_mouse_position({text.x + x, text.y + 5}); };
    for (std::size_t i = 0; i + 1 < w.boundaries.size(); ++i) {
      const std::size_t start = w.boundaries[i];
      const std::size_t end = w.boundaries[i + 1];
      // The start of the cluster has the larger x here, the reverse of left-to-right text. For a
      // cluster from x 20 to 30, a press at 27.5 gives its start and one at 22.5 its end.
      const float right = line.x_position(start);
      const float left = line.x_position(end);
      ASSERT_GT(right, left) << w.word << " cluster " << start;
      EXPECT_EQ(press(left + 0.75f * (right - left)), start) << w.word << " right part of cluster " << start;
      EXPECT_EQ(press(left + 0.25f * (right - left)), end) << w.word << " left part of cluster " << start;
    }
    EXPECT_EQ(press(line.width() + 4), 0u) << w.word;
    EXPECT_EQ(press(-4), w.boundaries.back()) << w.word;
  }
}

// Clusters shaped by Qt, in the plain and the masked field: a press in the right half of
// a cluster lands after it, one in the left half before it, and typing there keeps the
// cluster whole.
TEST_F(QtTextFieldTest, PressesAndTypingKeepClustersWhole) {
  const struct {
    std::string content;
    // The leading "a" is byte 0. Two code points of four bytes each make the emoji and flag
    // clusters end at 9; "e" with its three-byte-total accent sequence ends at 4.
    std::size_t start;  // the cluster's bytes
    std::size_t end;
    std::string typed_after;
    std::string typed_before;
  } cases[] = {
      {"a\U0001F44D\U0001F3FDb", 1, 9, "a\U0001F44D\U0001F3FDXb", "aX\U0001F44D\U0001F3FDb"},
      {"a\U0001F1EF\U0001F1F5b", 1, 9, "a\U0001F1EF\U0001F1F5Xb", "aX\U0001F1EF\U0001F1F5b"},
      {"ae\u0301b", 1, 4, "ae\u0301Xb", "aXe\u0301b"},
  };
  for (const std::size_t index : {0u, 1u}) {
    TextField& field = *fields_.view->fields[index];
    fields_.focus(index);
    for (const auto& c : cases) {
      for (const bool right_half : {true, false}) {
        field.clear();
        send(commit_event(QString::fromUtf8(c.content)));
        const DisplayLine& line = *field.last_layout();
        const Bounds text = *field.last_bounds();
        // display_offset() turns a content offset into one in the shown text. The two differ in
        // the masked field, where bullets stand in for the clusters.
        const float left = line.x_position(field.display_offset(c.start));
        const float right = line.x_position(field.display_offset(c.end));
        ASSERT_GT(right, left) << c.content;
        const float x = left + (right_half ? 0.75f : 0.25f) * (right - left);
        QTest::mouseClick(fields_.qwindow(), Qt::LeftButton, {},
                          QPoint(static_cast<int>(std::lround(text.x + x)), static_cast<int>(text.y + 10)));
        fields_.wait_for_frame();
        EXPECT_EQ(field.cursor_offset(), right_half ? c.end : c.start) << c.content << " field " << index;
        // Typing at the clicked place shows that the insertion goes to the cluster's edge and not
        // between its code points.
        send(commit_event("X"));
        EXPECT_EQ(field.content(), right_half ? c.typed_after : c.typed_before) << c.content << " field " << index;
      }
    }
  }
}

// A line that starts with a right-to-left letter is laid out right to left: Home draws the
// caret at its right end, End where the text ends, which is where typing goes.
TEST_F(QtTextFieldTest, RightToLeftCaretsAtHomeAndEnd) {
  QFont font(QString::fromStdString(fields_.view->font));
  // Must match the text size set in FieldColumn::render, or the widths measured here would not fit
  // the painted text.
  font.setPixelSize(16);
  const QFontMetricsF metrics(font);
  const struct {
    const char* text;
    // Zero for a purely right-to-left word, whose end is the left edge. In the mixed line the
    // Latin run sits at the left and reads rightwards, so the end is one "abcd" width in, and
    // typing "e" moves it to the width of "abcde".
    float end_x;  // the caret at End, from the text's left edge
    const char* typed;
    float end_x_after_typing;
  } cases[] = {
      {"\u05e9\u05dc\u05d5\u05dd", 0, "\u05d0", 0},
      {"\u0633\u0644\u0627\u0645", 0, "\u0628", 0},
      {"\u05e9\u05dc\u05d5\u05dd abcd", static_cast<float>(metrics.horizontalAdvance(QStringLiteral("abcd"))), "e",
       static_cast<float>(metrics.horizontalAdvance(QStringLiteral("abcde")))},
  };
  fields_.focus(0);
  for (const auto& c : cases) {
    plain().clear();
    send(commit_event(QString::fromUtf8(c.text)));
    const Bounds text = *plain().last_bounds();
    QTest::keyClick(fields_.qwindow(), Qt::Key_Home);
    ASSERT_TRUE(painted_cursor()) << c.text;
    EXPECT_FLOAT_EQ(painted_cursor()->x, text.x + plain().last_layout()->width()) << c.text << " at Home";
    QTest::keyClick(fields_.qwindow(), Qt::Key_End);
    // Half a pixel of tolerance, since the expected width is measured separately from the line's
    // own layout.
    EXPECT_NEAR(painted_cursor()->x, text.x + c.end_x, 0.5) << c.text << " at End";
    // Guards against a caret that stays at the Home position, which for these lines is the right
    // end.
    EXPECT_LT(painted_cursor()->x, text.x + plain().last_layout()->width() - 10) << c.text << " at End";
    send(commit_event(QString::fromUtf8(c.typed)));
    EXPECT_NEAR(painted_cursor()->x, text.x + c.end_x_after_typing, 0.5) << c.text << " after typing";
    EXPECT_EQ(plain().scroll_x(), 0) << c.text;
  }
}

// A right-to-left line longer than the field: at End the text's end, at the left, is in
// view and stays there while typing; Home scrolls to the line's start at the right.
TEST_F(QtTextFieldTest, ALongRightToLeftLineScrollsToItsCaret) {
  std::string hebrew;
  for (int i = 0; i < 8; ++i) hebrew += "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd ";
  fields_.focus(0);
  send(commit_event(QString::fromUtf8(hebrew)));
  const Bounds text = *plain().last_bounds();
  // The caret is 2 px wide and must fit inside the text area, so the text itself gets 2 px less.
  const float visible = text.width - 2;
  ASSERT_GT(plain().last_layout()->width(), text.width + 100);

  QTest::keyClick(fields_.qwindow(), Qt::Key_Home);
  ASSERT_TRUE(painted_cursor());
  // With a text area of 300 and a line of 500, the scroll is 500 - 298 = 202. The caret at 500 is
  // then drawn from 298 to 300, flush with the right edge.
  const float home_scroll = plain().last_layout()->width() - visible;
  EXPECT_NEAR(plain().scroll_x(), home_scroll, 0.01);
  EXPECT_NEAR(painted_cursor()->right(), text.right(), 0.01) << "the caret in the last 2 px of the text area";

  QTest::keyClick(fields_.qwindow(), Qt::Key_End);
  EXPECT_FLOAT_EQ(painted_cursor()->x, text.x);
  EXPECT_EQ(plain().scroll_x(), 0);
  // Each letter lengthens the line, but its end stays at the left edge, so neither the caret nor
  // the scroll may move.
  for (const char* letter : {"\u05d0", "\u05d1", "\u05d2"}) {
    send(commit_event(QString::fromUtf8(letter)));
    EXPECT_FLOAT_EQ(painted_cursor()->x, text.x) << letter;
    EXPECT_EQ(plain().scroll_x(), 0) << letter;
  }
  // Home again: the start of the longer line comes into view at the right edge.
  QTest::keyClick(fields_.qwindow(), Qt::Key_Home);
  EXPECT_NEAR(painted_cursor()->right(), text.right(), 0.01);
  // Three more letters make the line wider, so reaching its start takes more scroll than the first
  // time.
  EXPECT_GT(plain().scroll_x(), home_scroll);
}

TEST_F(QtTextFieldTest, ALineSeparatorAndControlsDoNotEndTheLine) {
  fields_.focus(0);
  send(commit_event(QString::fromUtf8("a\u2028b\u0001c")));
  const DisplayLine& line = *plain().last_layout();
  // The offsets follow the bytes: the separator takes 1 to 3, "b" is at 4, the control character
  // at 5 and "c" at 6. Strictly growing positions mean that both special characters take up width
  // on the same line.
  EXPECT_LT(line.x_position(1), line.x_position(4));
  EXPECT_LT(line.x_position(4), line.x_position(5));
  EXPECT_LT(line.x_position(5), line.x_position(6));
  EXPECT_EQ(plain().content(), "a\u2028b\u0001c") << "the content keeps what was committed";
}

// A line shaped with its edges on request answers every position and press exactly as
// one whose edges were all measured up front.
TEST_F(QtTextFieldTest, EdgesOnRequestMatchEdgesMeasuredUpFront) {
  toolkit::qt::QtTextSystem system;
  const toolkit::Font font{"DejaVu Sans", 15, 400};
  using Edges = toolkit::TextSystem::GlyphEdges;
  for (const char* text : {"plain words", "\u2022\u2022\u2022\u2022", "e\u0301\U0001F44D\U0001F3FDb",
                           "ab \u05e9\u05dc\u05d5\u05dd cd", "\u0633\u0644\u0627\u0645 x", "a\u2028b\u0001c"}) {
    const std::string display(text);
    const std::vector<toolkit::TextRun> runs{{display.size(), font, toolkit::rgb(0xffffff), std::nullopt}};
    // Captures display by reference, so the string must outlive both lines built from it.
    const auto clusters = [&] { return display_cluster_starts(display, false); };
    const ToolkitLine measured(system.shape_line(display, runs, Edges::Every), clusters);
    const ToolkitLine on_request(system.shape_line(display, runs, Edges::OnRequest), clusters);
    // Makes sure the second line really was shaped without glyph edges; otherwise the comparison
    // would set two identical measurements against each other.
    ASSERT_TRUE(on_request.shaped().glyphs.empty()) << text;
    EXPECT_FLOAT_EQ(on_request.width(), measured.width()) << text;
    // Covers offsets inside multi-byte characters and clusters too, where both ways must still
    // agree.
    for (std::size_t offset = 0; offset <= display.size(); ++offset) {
      EXPECT_FLOAT_EQ(on_request.x_position(offset), measured.x_position(offset)) << text << " at " << offset;
    }
    // Equal counts are required first, because the loop indexes both lists with one index.
    ASSERT_EQ(on_request.stops().size(), measured.stops().size()) << text;
    for (std::size_t i = 0; i < measured.stops().size(); ++i) {
      EXPECT_EQ(on_request.stops()[i].offset, measured.stops()[i].offset) << text << " stop " << i;
      EXPECT_FLOAT_EQ(on_request.stops()[i].x, measured.stops()[i].x) << text << " stop " << i;
    }
  }
}

}  // namespace
}  // namespace orvane_launcher::text_field
