/*
 * Translates Qt's key, mouse-button, wheel and input-method data into the toolkit's own event
 * types, and answers Qt's questions about the text being edited. The key, button and wheel
 * conversions are pure functions of their arguments. The input-method functions work on a window's
 * current input handler, looked up anew on each call: queries read the selection, bounds and
 * surrounding text from it, while events are first turned into an edit and then applied to it.
 * Text crosses between Qt's UTF-16 strings and UTF-8 here, so offsets have to be used on the right
 * form.
 */
#include "toolkit/qt/input.hpp"

#include <QRectF>

#include <algorithm>

#include "toolkit/qt/text_system.hpp"
#include "toolkit/input_method_edit.hpp"

namespace toolkit::qt {

Modifiers modifiers_from(Qt::KeyboardModifiers m) {
  Modifiers out;
  out.control = m.testFlag(Qt::ControlModifier);
  out.alt = m.testFlag(Qt::AltModifier);
  out.shift = m.testFlag(Qt::ShiftModifier);
  out.platform = m.testFlag(Qt::MetaModifier);
  return out;  // KeypadModifier and GroupSwitchModifier are ignored
}

// Builds the name and the typed text separately: the name comes from the key code where possible,
// the text from what Qt says the press produced. A press can therefore have a name but no text.
std::optional<KeyDownEvent> key_down_from(int key, Qt::KeyboardModifiers modifiers, const QString& text,
                                          bool autorepeat) {
  KeyDownEvent out;
  out.repeat = autorepeat;
  out.keystroke.modifiers = modifiers_from(modifiers);
  std::string name;
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: name = "enter"; break;
    case Qt::Key_Backtab:
      name = "tab";
      // Set even when Qt's modifiers lack Shift, so that a back-tab never looks like a plain tab.
      out.keystroke.modifiers.shift = true;
      break;
    case Qt::Key_Tab: name = "tab"; break;
    case Qt::Key_Escape: name = "escape"; break;
    case Qt::Key_Backspace: name = "backspace"; break;
    case Qt::Key_Delete: name = "delete"; break;
    case Qt::Key_Insert: name = "insert"; break;
    case Qt::Key_Space: name = "space"; break;
    case Qt::Key_Left: name = "left"; break;
    case Qt::Key_Right: name = "right"; break;
    case Qt::Key_Up: name = "up"; break;
    case Qt::Key_Down: name = "down"; break;
    case Qt::Key_Home: name = "home"; break;
    case Qt::Key_End: name = "end"; break;
    case Qt::Key_PageUp: name = "pageup"; break;
    case Qt::Key_PageDown: name = "pagedown"; break;
    case Qt::Key_Menu: name = "menu"; break;
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_unknown:
      // Returning here, before the text is looked at, means these keys produce no event even if
      // they carry text.
      return std::nullopt;
    default:
      if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        // Key_F5 is Key_F1 + 4, which gives "f5".
        name = "f" + std::to_string(key - Qt::Key_F1 + 1);
      } else if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        // Qt uses one code per letter whether or not Shift is down, so Key_C gives 'a' + 2, "c".
        name = std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
      } else if (key > 0x20 && key < 0x7f) {
        // Qt's codes in this range equal their ASCII characters, so Key_Slash (0x2f) gives "/".
        // Letters must be handled before this, or they would come out in upper case.
        name = std::string(1, static_cast<char>(key));
      } else if (!text.isEmpty()) {
        // Keys beyond ASCII are named by their text, lowercased to match the letters: "É" becomes
        // "é".
        name = to_utf8(text.toLower());
      } else {
        return std::nullopt;
      }
  }
  out.keystroke.key = name;
  // Only printable text types anything.
  bool printable = !text.isEmpty();
  // One control character rejects the whole text: Return may carry "\r", yet must only give the
  // key "enter".
  for (QChar c : text) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) printable = false;
  }
  if (printable) out.text = to_utf8(text);
  return out;
}

std::optional<KeyDownEvent> key_down_from(const QKeyEvent& event) {
  return key_down_from(event.key(), event.modifiers(), event.text(), event.isAutoRepeat());
}

MouseButton button_from(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton: return MouseButton::left;
    case Qt::RightButton: return MouseButton::right;
    case Qt::MiddleButton: return MouseButton::middle;
    default: return MouseButton::other;
  }
}

ScrollWheelEvent wheel_from(QPointF position, QPoint pixel_delta, QPoint angle_delta, Qt::KeyboardModifiers modifiers) {
  ScrollWheelEvent out;
  out.position = {static_cast<float>(position.x()), static_cast<float>(position.y())};
  out.modifiers = modifiers_from(modifiers);
  // A null point means both components are zero; a pixel delta on either axis makes the angle
  // delta ignored. Half a notch, 60 units, becomes 24.
  if (!pixel_delta.isNull()) {
    out.delta = {static_cast<float>(pixel_delta.x()), static_cast<float>(pixel_delta.y())};
  } else {
    out.delta = {static_cast<float>(angle_delta.x()) / 120.f * 48.f, static_cast<float>(angle_delta.y()) / 120.f * 48.f};
  }
  return out;
}

namespace {
constexpr std::size_t kAll = 1u << 30;

QRectF to_qrect(const Rect& r) { return {r.x, r.y, r.width, r.height}; }
}  // namespace

QVariant input_method_query(Window& window, Qt::InputMethodQuery query) {
  InputHandler* h = window.input_handler();
  // Answered before the null check, because a window without a handler must reply false here
  // rather than with an invalid value.
  if (query == Qt::ImEnabled) return QVariant(h != nullptr);
  if (!h) return {};
  const auto selection = h->selected_text_range();
  // The cursor is the moving end: a reversed selection 2..5 has its cursor at 2 and its anchor at
  // 5.
  const std::size_t cursor = selection.reversed ? selection.range.start : selection.range.end;
  const std::size_t anchor = selection.reversed ? selection.range.end : selection.range.start;
  // Qt asks for the text around the composition without it, positions counted in that text.
  const auto around = [&] { return surrounding_text(*h); };
  // Takes the handler's own offsets, not those of the surrounding text, and falls back to the
  // whole input's bounds when the handler has none for that position.
  const auto rect_at = [&](std::size_t at) {
    auto rect = h->bounds_for_range({at, at});
    return rect ? QVariant(to_qrect(*rect)) : QVariant(to_qrect(window.input_bounds()));
  };
  switch (query) {
    case Qt::ImCursorRectangle:
      return rect_at(cursor);
    case Qt::ImAnchorRectangle:
      return rect_at(anchor);
    case Qt::ImInputItemClipRectangle:
      return QVariant(to_qrect(window.input_bounds()));
    case Qt::ImSurroundingText:
      return QVariant(to_qstring(around().text));
    case Qt::ImCursorPosition:
    case Qt::ImAbsolutePosition:
      return QVariant(static_cast<int>(around().cursor));
    case Qt::ImAnchorPosition:
      return QVariant(static_cast<int>(around().anchor));
    case Qt::ImCurrentSelection: {
      const SurroundingText t = around();
      // Converted before slicing, since the offsets count UTF-16 units: "é" is one unit there but
      // two bytes in UTF-8.
      const QString text = to_qstring(t.text);
      // The cursor may lie before the anchor. With cursor 2 and anchor 5 this takes three units
      // from 2; when they are equal the result is empty.
      const auto from = static_cast<qsizetype>(std::min(t.cursor, t.anchor));
      const auto to = static_cast<qsizetype>(std::max(t.cursor, t.anchor));
      return QVariant(text.mid(from, to - from));
    }
    case Qt::ImTextBeforeCursor: {
      const SurroundingText t = around();
      return QVariant(to_qstring(t.text).left(static_cast<qsizetype>(t.cursor)));
    }
    case Qt::ImTextAfterCursor: {
      const SurroundingText t = around();
      return QVariant(to_qstring(t.text).mid(static_cast<qsizetype>(t.cursor)));
    }
    case Qt::ImHints:
      // A password: nothing learnt, predicted or capitalised, and the text kept hidden.
      if (h->hides_text()) {
        return QVariant(static_cast<int>(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                         Qt::ImhNoAutoUppercase));
      }
      return QVariant(static_cast<int>(Qt::ImhNone));
    default:
      return {};
  }
}

InputMethodEdit input_method_edit_from(const QInputMethodEvent& event) {
  InputMethodEdit edit;
  edit.commit = to_utf8(event.commitString());
  edit.replacement_start = event.replacementStart();
  edit.replacement_length = event.replacementLength();
  edit.preedit = to_utf8(event.preeditString());
  for (const auto& attribute : event.attributes()) {
    // Other attributes, such as text formats, are skipped. Without a cursor attribute the edit
    // keeps its initial preedit_cursor.
    if (attribute.type == QInputMethodEvent::Cursor) edit.preedit_cursor = attribute.start;
  }
  return edit;
}

void apply_input_method_event(Window& window, const QInputMethodEvent& event) {
  InputHandler* h = window.input_handler();
  // With no handler the event is dropped, not kept for a later one.
  if (!h) return;
  apply_input_method_edit(*h, input_method_edit_from(event));
}

}  // namespace toolkit::qt
