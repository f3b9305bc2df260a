/*
 * Renders rows of launcher buttons in a headless window and checks their ids, colours, sizes,
 * hover and focus looks, tab order and key presses. A Buttons value describes the row, harness()
 * renders it, and look_of() paints the window into a Recorder and picks out what was drawn for one
 * id. Tests change the state or move the pointer, then read the look again. A last test covers
 * muted text.
 */
#include <gtest/gtest.h>

#include "launcher/ui/actions.hpp"
#include "launcher/ui/style.hpp"
#include "tests/toolkit/fixture.hpp"

using namespace toolkit;
using namespace orvane_launcher::ui;

namespace {

// A paint recorder: what each element's box was filled and bordered with.
struct Recorder final : Canvas {
  // Entries stay in paint order, which look_of relies on: when several match, the last one painted
  // wins.
  std::vector<std::tuple<Rect, Fill, float>> fills;
  std::vector<std::tuple<Rect, Edges, Rgba>> borders;
  std::vector<std::tuple<std::string, Rgba, Font>> texts;
  // Clips are ignored, so a box is recorded with its full rectangle even where a clip would cut
  // it.
  void push_clip(const Rect&, const Corners&) override {}
  void pop_clip() override {}
  void fill(const Rect& r, const Corners&, const Fill& f, float o) override { fills.emplace_back(r, f, o); }
  void border(const Rect& r, const Corners&, const Edges& w, Rgba c, float) override { borders.emplace_back(r, w, c); }
  void text(std::string_view t, Point, float, const Font& f, Rgba c, float) override { texts.emplace_back(t, c, f); }
  void shaped_line(const ShapedLine&, Point, float, float) override {}
  void image(const Rect&, const Corners&, const Image&, float) override {}
  void svg(const Rect&, std::string_view, Rgba, float) override {}
};

struct Look {
  Fill fill;
  // Stays empty when no border was painted on the box, which is how a test tells "no border" from
  // a border of some colour.
  std::optional<Rgba> border;
  float border_width = 0;
  Rgba label;
  Font font;
};

// Boxes are matched by exact rectangle and labels by their text, so two buttons with the same
// label in one row could not be told apart. An id with no painted fill or border keeps the default
// values.
Look look_of(toolkit_test::Harness& h, std::string_view id) {
  Recorder canvas;
  h.window->paint(canvas);
  const Rect b = h.bounds(id);
  Look look;
  for (auto& [r, f, o] : canvas.fills) {
    if (r == b) look.fill = f;
  }
  for (auto& [r, w, c] : canvas.borders) {
    if (r == b) {
      look.border = c;
      // The top edge stands for all four, so a border with uneven edges would not show up here.
      look.border_width = w.top;
    }
  }
  // Expects the first child to be the label with at least one laid-out line; at() throws
  // otherwise.
  auto& label = h.node(id).children.at(0)->layout.lines.at(0).text;
  for (auto& [t, c, f] : canvas.texts) {
    if (t == label) {
      look.label = c;
      look.font = f;
    }
  }
  return look;
}

struct Buttons {
  bool focus_visible = false;
  // Each entry holds the spec, the index that sets tab order and look, and whether the button is a
  // primary one.
  std::vector<std::tuple<ButtonSpec, std::uint64_t, bool>> specs;
  std::vector<std::string> clicked;
};

toolkit_test::Harness harness(Buttons& state) {
  // The render function keeps a reference to the state, so the Buttons must outlive the harness;
  // each test declares it first. Later edits to the state show up at the next render.
  return toolkit_test::Harness([&state](Window&) {
    Element row = div().size_full().flex_row().flex_wrap().gap(8).items(Align::start);
    for (auto& [spec, index, primary] : state.specs) {
      std::string id = button_id(spec, primary);
      // The listener copies the id because it runs after this loop's local string is gone.
      row.child(button(state.focus_visible, spec, index, primary,
                       [&state, id](const ClickEvent&, Window&) { state.clicked.push_back(id); }));
    }
    return row;
  }, {1180, 740});
}

TEST(Button, IdsAndLooksByIndexAndAction) {
  // The id is built from the action, the third field, not from the label: "Playing" with action
  // "Play" still gives "primary-Play", so the id holds when the label changes.
  EXPECT_EQ(button_id({"Play", false, "Play"}, true), "primary-Play");
  EXPECT_EQ(button_id({"Uninstall", false, "Uninstall"}, false), "secondary-Uninstall");
  EXPECT_EQ(button_look({"Play", false, "Play"}, 1, true), ButtonLook::primary);
  EXPECT_EQ(button_look({"Join the waitlist", false, "Waitlist"}, 2, true), ButtonLook::quiet_primary);
  // Cancel stays quiet even at index 1, where another primary action gets the full look. The next
  // line shows that being disabled outranks the index.
  EXPECT_EQ(button_look({"Cancel", false, "Cancel"}, 1, true), ButtonLook::quiet_primary);
  EXPECT_EQ(button_look({"Playing", true, "Play"}, 1, true), ButtonLook::disabled);
  EXPECT_EQ(button_look({"Repair", false, "Repair"}, 3, false), ButtonLook::secondary);
}

TEST(Button, TheFourLooks) {
  Buttons state;
  state.specs = {{{"Playing", true, "Play"}, 1, true},
                 {{"Get it", false, "Offer"}, 1, true},
                 {{"Join the waitlist", false, "Waitlist"}, 2, true},
                 {{"Repair", false, "Repair"}, 3, false}};
  auto h = harness(state);
  const Look disabled = look_of(h, "primary-Play");
  // The disabled button is read first. It has its own fill and label colour, but keeps the larger
  // font of a primary one.
  EXPECT_EQ(disabled.fill, Fill(palette::kQuietFill));
  EXPECT_FALSE(disabled.border);
  EXPECT_EQ(disabled.label, rgb(0x7bd88f));
  EXPECT_EQ(disabled.font.size, 18);
  EXPECT_EQ(disabled.font.weight, 700);

  const Look offer = look_of(h, "primary-Offer");
  EXPECT_EQ(offer.fill, Fill(rgb(0xf2c46d)));
  EXPECT_FALSE(offer.border) << "the ring's transparent border paints nothing";
  EXPECT_EQ(offer.label, rgb(0x231a07));

  const Look quiet = look_of(h, "primary-Waitlist");
  EXPECT_EQ(quiet.fill, Fill(rgb(0x1c2029, 224.f / 255.f)));
  EXPECT_EQ(quiet.border, rgb(0xffffff, 64.f / 255.f));
  EXPECT_FLOAT_EQ(quiet.border_width, 1);
  EXPECT_EQ(quiet.label, rgb(0xece9e4));

  const Look secondary = look_of(h, "secondary-Repair");
  EXPECT_EQ(secondary.fill, Fill(rgb(0x0e1014, 0.4f)));
  EXPECT_EQ(secondary.border, rgb(0xffffff, 0.2f));
  EXPECT_EQ(secondary.label, rgb(0xcfccc6));
  EXPECT_EQ(secondary.font.size, 13);
  EXPECT_EQ(secondary.font.weight, 600);

  // Sizes: at least 200 wide; padding and the text line make the height.
  EXPECT_GE(h.bounds("primary-Play").width, 200);
  EXPECT_GE(h.bounds("primary-Offer").width, 200);
  // A secondary button is as wide as its label (6 letters × 6.5 px) plus padding and border.
  EXPECT_FLOAT_EQ(h.bounds("secondary-Repair").width, 6 * 6.5f + 28 + 2);
  // Both heights come to 52.5: 30 + 22.5 here, and 26 + 4 + 22.5 for the offer. The ring's 2 px
  // border is taken out of the padding, so enabled and disabled buttons line up.
  EXPECT_FLOAT_EQ(h.bounds("primary-Play").height, 15 * 2 + 18 * 1.25f);
  EXPECT_FLOAT_EQ(h.bounds("primary-Offer").height, 13 * 2 + 2 * 2 + 18 * 1.25f);
}

TEST(Button, HoverLooks) {
  Buttons state;
  state.specs = {{{"Play", false, "Play"}, 1, true},
                 {{"Cancel", false, "Cancel"}, 2, true},
                 {{"Visit website", false, "Website"}, 3, false},
                 {{"Playing", true, "Play"}, 1, false}};
  auto h = harness(state);
  // Moves the pointer to the button's centre before painting. Only one button is under the pointer
  // at a time, so the order of the calls below does not mix looks.
  auto hover = [&](std::string_view id) {
    const Rect b = h.bounds(id);
    h.window->dispatch_mouse_move({{b.x + b.width / 2, b.y + b.height / 2}});
    return look_of(h, id);
  };
  EXPECT_EQ(hover("primary-Play").fill, Fill(rgb(0xf6cf84)));
  EXPECT_EQ(headless_window(*h.window)->cursor, Cursor::pointing_hand);
  const Look quiet = hover("primary-Cancel");
  EXPECT_EQ(quiet.fill, Fill(rgb(0x262b36)));
  EXPECT_EQ(quiet.border, rgb(0xffffff, 0.4f));
  const Look secondary = hover("secondary-Website");
  EXPECT_EQ(secondary.fill, Fill(rgb(0xffffff, 26.f / 255.f)));
  EXPECT_EQ(secondary.border, rgb(0xffffff, 89.f / 255.f));
  EXPECT_EQ(secondary.label, rgb(0xece9e4));
  const Look disabled = hover("secondary-Play");
  EXPECT_EQ(disabled.fill, Fill(palette::kQuietFill)) << "no change under the pointer";
  // Checked last, after enabled buttons have been hovered, so it also shows that the hand cursor
  // does not linger.
  EXPECT_EQ(headless_window(*h.window)->cursor, Cursor::arrow) << "the default cursor";
}

TEST(Button, DisabledIsNotTabReachableAndDoesNothing) {
  Buttons state;
  state.specs = {{{"Playing", true, "Play"}, 1, true}, {{"Visit website", false, "Website"}, 2, false}};
  auto h = harness(state);
  EXPECT_EQ(h.window->tab_order(), std::vector<std::string>{"secondary-Website"});
  h.window->click("primary-Play");
  // Two steps with a single reachable stop: focus must come round to the same button and not land
  // on the disabled one.
  h.window->focus_next();
  h.window->focus_next();
  EXPECT_EQ(h.window->focused_id(), "secondary-Website");
  EXPECT_TRUE(state.clicked.empty());
  EXPECT_TRUE(h.window->inspect().find("primary-Play")->disabled);
}

TEST(Button, TabOrderFollowsTheIndex) {
  Buttons state;
  // Listed with indices 4, 1, 3, 2, so neither the order of creation nor the place in the row
  // could give the expected order.
  state.specs = {{{"Uninstall", false, "Uninstall"}, 4, false},
                 {{"Update", false, "Update"}, 1, true},
                 {{"Repair", false, "Repair"}, 3, false},
                 {{"Play this version", false, "Play"}, 2, false}};
  auto h = harness(state);
  EXPECT_EQ(h.window->tab_order(),
            (std::vector<std::string>{"primary-Update", "secondary-Play", "secondary-Repair", "secondary-Uninstall"}));
}

TEST(Button, FocusFlagDecidesTheRing) {
  Buttons state;
  state.specs = {{{"Install", false, "Install"}, 1, true}};
  auto h = harness(state);
  h.window->click("primary-Install");  // a pointer press focuses it
  h.window->draw();
  ASSERT_EQ(h.window->focused_id(), "primary-Install");
  EXPECT_FALSE(look_of(h, "primary-Install").border) << "flag off: focus shows nothing";
  state.focus_visible = true;
  // The flag is plain data that the view does not watch, so the view is told to render again
  // before the ring is read.
  h.view->notify();
  const Look ringed = look_of(h, "primary-Install");
  EXPECT_EQ(ringed.border, rgb(0xece9e4));
  EXPECT_FLOAT_EQ(ringed.border_width, 2);
}

TEST(Button, FocusColourSurvivesLaterBorderChanges) {
  Buttons state;
  state.focus_visible = true;
  state.specs = {{{"Cancel", false, "Cancel"}, 1, true}};  // quiet: its own 1 px border
  auto h = harness(state);
  h.window->focus_next();
  const Look quiet = look_of(h, "primary-Cancel");
  EXPECT_EQ(quiet.border, rgb(0xece9e4));
  // The width stays at the quiet look's own 1 px, unlike the 2 px ring of a full primary button;
  // only the colour marks the focus.
  EXPECT_FLOAT_EQ(quiet.border_width, 1);
  // And under the pointer as well.
  const Rect b = h.bounds("primary-Cancel");
  // Hover alone would turn this border to white at 0.4, as HoverLooks checks. With focus visible
  // the focus colour has to win.
  h.window->dispatch_mouse_move({{b.x + 5, b.y + 5}});
  EXPECT_EQ(look_of(h, "primary-Cancel").border, rgb(0xece9e4));
}

TEST(Button, EnterOrSpacePressesTheFocusedButton) {
  Buttons state;
  state.specs = {{{"Install", false, "Install"}, 1, true}, {{"Visit website", false, "Website"}, 2, false}};
  auto h = harness(state);
  h.app.keymap().add(key_binding_batches().at(0));
  // Tab is bound in "Library"; without a root context here the window's own focus moves.
  h.window->focus_next();
  h.press("enter");
  h.window->focus_next();
  h.press("space", " ");
  h.press("shift-space", " ");
  // Three key presses give three entries, one each for Enter, Space and Shift-Space, so no press
  // is counted twice. The pointer click below adds the fourth.
  EXPECT_EQ(state.clicked, (std::vector<std::string>{"primary-Install", "secondary-Website", "secondary-Website"}));
  h.window->click("primary-Install");
  EXPECT_EQ(state.clicked.size(), 4u);
}

TEST(MutedText, BothFormsLookAlike) {
  std::string owned = "Installed games still play.";
  // One text comes from a std::string and the other from a literal, to cover both ways of calling
  // muted_text. The string is declared before the harness because the render function refers to
  // it.
  toolkit_test::Harness h([&](Window&) {
    return div().size_full().text_size(15).child(muted_text(owned).id("owned")).child(
        muted_text("Installed games still play.").id("fixed"));
  });
  for (auto id : {"owned", "fixed"}) {
    auto& leaf = *h.node(id).children.at(0);
    EXPECT_EQ(leaf.layout.text.color, rgb(0x9a9ea8));
    // The line height follows the inherited text size: 15 × 1.5 = 22.5.
    EXPECT_FLOAT_EQ(leaf.layout.line_height, 22.5f);
  }
  EXPECT_EQ(h.bounds("owned").height, h.bounds("fixed").height);
}

}  // namespace
