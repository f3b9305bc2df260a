// A small toolkit window for the Xvfb test and the first-frame benchmark:
//   toolkit-fixture-window --tree FILE [--frame PNG] [--first-frame] [--quit-after-first-frame]
// 1180 x 740 centred, minimum 900 x 600, titled "Orvane Launcher", application id
// "com.orvane.launcher". Three buttons ("one", "two", "three") are tab stops 1, 2, 3;
// Tab and Shift-Tab move the focus (key context "Fixture"), ctrl-a is bound to an action.
// After every painted frame FILE is replaced (temporary + rename) with the window's
// inspection lines and one line {"focused", "last_key", "clicked", "action"}.
// --first-frame prints the monotonic time of the first painted frame in nanoseconds.
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "toolkit/qt/application.hpp"
#include "toolkit/qt/canvas.hpp"

using namespace toolkit;

namespace {

// These action types carry nothing but a name. main registers them and binds them to keys, and the
// root element's handlers in render() receive them.
struct FocusNext : SimpleAction<FocusNext> {
  static constexpr std::string_view kName = "fixture::FocusNext";
};
struct FocusPrevious : SimpleAction<FocusPrevious> {
  static constexpr std::string_view kName = "fixture::FocusPrevious";
};
struct SelectAll : SimpleAction<SelectAll> {
  static constexpr std::string_view kName = "fixture::SelectAll";
};

// Escapes only the quote and the backslash, so a"b becomes "a\"b" inside its outer quotes, and
// other bytes are copied as they are. An empty string gives a pair of quotes, which is how "no
// focus" or "nothing clicked yet" appears in the file.
std::string json_quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Holds the three strings that the input handlers write and that main's frame callback reads. Each
// handler that changes one calls notify() afterwards, because the file is written only when a
// frame has been painted.
class FixtureView : public View {
 public:
  std::string last_key, clicked, action;
  Element render(Window&) override {
    auto self = std::static_pointer_cast<FixtureView>(shared_from_this());
    // The handlers capture the view weakly: an element tree that is still around does not keep the
    // view alive, and an event that comes after its end finds lock() empty and does nothing.
    std::weak_ptr<FixtureView> weak = self;
    Element root = div().id("root").key_context("Fixture").size_full().flex_col().gap(20).p(40)
                       .bg(rgb(0x0e1014)).text_color(rgb(0xece9e4)).text_size(15);
    root.capture_key_down([weak](const KeyDownEvent& e, EventContext&) {
      if (auto v = weak.lock()) {
        v->last_key = e.keystroke.to_string();
        v->notify();
      }
    });
    // The two focus handlers need neither the view nor notify(): the focus belongs to the window,
    // and the frame callback asks the window for the focused id.
    root.on_action<FocusNext>([](const FocusNext&, Window& w) { w.focus_next(); });
    root.on_action<FocusPrevious>([](const FocusPrevious&, Window& w) { w.focus_previous(); });
    root.on_action<SelectAll>([weak](const SelectAll&, Window&) {
      if (auto v = weak.lock()) {
        v->action = "select-all";
        v->notify();
      }
    });
    // fills and i advance together with the ids below, with i from 0 to 2 and tab stops from 1 to
    // 3. A further id needs a further colour, or the index leaves the array.
    const Rgba fills[] = {rgb(0xf2c46d), rgb(0x7bd88f), rgb(0xff8a7a)};
    int i = 0;
    for (const char* id : {"one", "two", "three"}) {
      std::string name = id;
      // The border is there from the start, two wide and transparent, so gaining the focus changes
      // only its colour and moves nothing in the layout.
      root.child(div().id(name).w(px(200)).h(px(60)).tab_index(i + 1).bg(fills[i]).text_color(rgb(0x231a07))
                     .flex_row().items(Align::center).justify(Justify::center).border(2).border_color(transparent())
                     .focus_style([](PaintRefinement& r) { r.border_color = rgb(0xffffff); })
                     .cursor(Cursor::pointing_hand).child(name)
                     .on_click([weak, name](const ClickEvent&, Window&) {
                       if (auto v = weak.lock()) {
                         v->clicked = name;
                         v->notify();
                       }
                     }));
      ++i;
    }
    return root;
  }
};

// Seconds are widened before the multiplication, so 2 s and 5 ns give 2000000005. The monotonic
// clock is common to the processes of one system, so a parent can subtract its own earlier
// reading.
long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  std::string tree, frame;
  bool first_frame = false, quit_after_first = false;
  // An option with a value takes the next argument as well. If it comes last, without a value, it
  // matches no branch and is ignored, like an unknown argument.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--tree" && i + 1 < argc) tree = argv[++i];
    else if (arg == "--frame" && i + 1 < argc) frame = argv[++i];
    else if (arg == "--first-frame") first_frame = true;
    else if (arg == "--quit-after-first-frame") quit_after_first = true;
  }
  // Declared before the application, the registrations are destroyed after it and so cover the
  // whole run.
  const RegisterAction<FocusNext> r1;
  const RegisterAction<FocusPrevious> r2;
  const RegisterAction<SelectAll> r3;
  // Qt gets a count of one, just the program name, so the options parsed above are not offered to
  // it.
  int qt_argc = 1;
  Application app(qt_argc, argv, {"com.orvane.launcher", "Orvane Launcher"});
  app.keymap().add({KeyBinding::make<FocusNext>("tab", "Fixture"), KeyBinding::make<FocusPrevious>("shift-tab", "Fixture"),
                    KeyBinding::make<SelectAll>("ctrl-a", "Fixture")});
  app.on_window_closed([](App& a) {
    if (a.windows().empty()) a.quit();
  });
  // These outlive the start callback below, which returns while the loop goes on: the frame
  // callback uses view and printed by reference, and frames holds its subscription.
  std::shared_ptr<FixtureView> view;
  Subscription frames;
  bool printed = false;
  return app.run([&](App& a) {
    WindowOptions options;
    options.bounds = a.centered({1180, 740});
    options.minimum_size = {900, 600};
    options.title = "Orvane Launcher";
    auto window = a.open_window(options, [&](Window&) {
      view = std::make_shared<FixtureView>();
      return view;
    });
    if (!window) {
      std::fprintf(stderr, "opening the window: %s\n", window.error().c_str());
      a.quit();
      return;
    }
    frames = (*window)->on_frame([&](Window& w) {
      // The flush sends the line out at once even when stdout is a pipe and therefore buffered.
      // The quit option is read only here, so it acts together with --first-frame. After quit()
      // the callback still goes on to write the files below.
      if (first_frame && !printed) {
        printed = true;
        std::printf("%lld\n", monotonic_ns());
        std::fflush(stdout);
        if (quit_after_first) w.app().quit();
      }
      if (!tree.empty()) {
        std::string text = w.inspect().to_json_lines();
        text += "{\"focused\":" + json_quoted(w.focused_id().value_or("")) + ",\"last_key\":" + json_quoted(view->last_key) +
                ",\"clicked\":" + json_quoted(view->clicked) + ",\"action\":" + json_quoted(view->action) + "}\n";
        const std::string temp = tree + ".tmp";
        {
          // The inner block closes the stream, and so flushes it, before the rename. The temporary
          // file lies beside its target, so the rename stays within one file system and a reader
          // sees either the old text or the new one.
          std::ofstream out(temp, std::ios::trunc);
          out << text;
        }
        std::filesystem::rename(temp, tree);
      }
      if (!frame.empty()) {
        toolkit::qt::render_window(w).save(QString::fromStdString(frame + ".tmp.png"), "PNG");
        std::filesystem::rename(frame + ".tmp.png", frame);
      }
    });
  });
}
