// Where the keyboard focus goes when the detail pane's buttons change under it: a real
// install, play and uninstall from the nginx release host, driven by the launcher's keys.
#include "tests/launcher/ui/library_view/qt/library_view_fixture.hpp"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "launcher/ui/actions.hpp"
#include "launcher/ui/bridge.hpp"
#include "tests/support/fake_game_report.hpp"

namespace orvane_launcher::ui::testing {
namespace {

const std::string kWebsite = R"(,"website":"https://example.com/site")";

class FocusMoves : public LibraryViewTest {
 protected:
  FocusMoves() {
    static bool bound = false;
    if (!bound) {
      for (auto& batch : key_binding_batches()) qt_test::app().keymap().add(batch);
      bound = true;
    }
    ::setenv("ORVANE_FAKE_GAME_REPORT", report_.c_str(), 1);
  }
  ~FocusMoves() override { ::unsetenv("ORVANE_FAKE_GAME_REPORT"); }

  // "fresh": a native game with a website whose release the host serves and the library knows.
  void installable_game() {
    make({native_game("fresh", R"(["linux-x64"])", kWebsite)});
    library_->lock()->releases["fresh"] = publish_fake_game("fresh");
    sign_in();
  }
  // The window's prompts for the library's questions.
  void serve_questions() {
    qt_test::app().spawn(serve_requests(std::move(*requests_), qt_test::app().async()), "requests");
  }

  void press(std::string_view keys, std::string text = {}) {
    window_->dispatch_key_down({*toolkit::Keystroke::parse(keys), std::move(text)});
    draw();
  }
  std::string focused() {
    draw();
    return window_->focused_id().value_or("nothing");
  }
  // Spins until `done`, noting every element that held the focus on the way while no
  // prompt showed.
  bool wait_noting(const std::function<bool()>& done) {
    return wait_for([&] {
      if (!window_->has_prompt()) seen_.insert(focused());
      return done();
    });
  }
  bool disabled(const std::string& id) {
    draw();
    const toolkit::Node* node = window_->find(id);
    return node && node->disabled;
  }
  // Whether the window paints the element's border in the focus colour.
  bool ringed(const std::string& id) {
    struct Borders final : toolkit::Canvas {
      std::vector<std::pair<toolkit::Rect, toolkit::Rgba>> painted;
      void push_clip(const toolkit::Rect&, const toolkit::Corners&) override {}
      void pop_clip() override {}
      void fill(const toolkit::Rect&, const toolkit::Corners&, const toolkit::Fill&, float) override {}
      void border(const toolkit::Rect& r, const toolkit::Corners&, const toolkit::Edges&, toolkit::Rgba c,
                  float) override {
        painted.emplace_back(r, c);
      }
      void text(std::string_view, toolkit::Point, float, const toolkit::Font&, toolkit::Rgba, float) override {}
      void shaped_line(const toolkit::ShapedLine&, toolkit::Point, float, float) override {}
      void image(const toolkit::Rect&, const toolkit::Corners&, const toolkit::Image&, float) override {}
      void svg(const toolkit::Rect&, std::string_view, toolkit::Rgba, float) override {}
    } canvas;
    draw();
    window_->paint(canvas);
    const toolkit::Node* node = window_->find(id);
    if (!node) return false;
    return std::any_of(canvas.painted.begin(), canvas.painted.end(), [&](const auto& border) {
      return border.first == node->layout.bounds && border.second == toolkit::rgb(0xece9e4);
    });
  }

  const std::filesystem::path report_ = data_ / "game-report.json";
  std::set<std::string> seen_;
};

TEST_F(FocusMoves, TheKeyboardKeepsItsPlaceThroughInstallPlayAndUninstall) {
  installable_game();
  serve_questions();
  open();
  press("tab");
  press("tab");
  ASSERT_EQ(focused(), "primary-Install");

  // Install: Cancel stands in its place while the job runs, then Play.
  press("enter");
  ASSERT_TRUE(wait_noting([&] { return window_->find("primary-Play") != nullptr; })) << frame_text();
  EXPECT_EQ(focused(), "primary-Play");
  for (const std::string& id : seen_) {
    EXPECT_TRUE(id == "primary-Install" || id == "primary-Cancel" || id == "primary-Play") << id;
  }
  EXPECT_TRUE(ringed("primary-Play"));
  EXPECT_FALSE(ringed("sign-out"));
  shot("focus-after-install");
  press("tab");
  EXPECT_EQ(focused(), "secondary-Repair");
  press("shift-tab");
  EXPECT_EQ(focused(), "primary-Play");

  // Play: the disabled "Playing" button gives the focus to the next button still shown.
  press("enter");
  ASSERT_TRUE(wait_for([&] { return disabled("primary-Play"); })) << frame_text();
  EXPECT_EQ(focused(), "secondary-Website");
  EXPECT_FALSE(window_->inspect().find("primary-Play")->focused);
  EXPECT_TRUE(ringed("secondary-Website"));
  EXPECT_EQ(window_->tab_order(), (std::vector<std::string>{"sign-out", "secondary-Website"}));
  shot("focus-after-play");
  // A press on it starts nothing and focuses nothing but the root.
  window_->click("primary-Play");
  EXPECT_NE(focused(), "primary-Play");
  EXPECT_EQ(library_->lock()->playing.size(), 1u);
  const auto report = test_support::wait_for_fake_game_report(report_);
  ASSERT_TRUE(report);
  ::kill(report->pid, SIGTERM);
  ASSERT_TRUE(wait_for([&] { return !disabled("primary-Play") && window_->find("secondary-Uninstall"); }));

  // Uninstall, confirmed in the prompt: the focus goes back to Uninstall, and when the job
  // takes it away, to the next button, which stays as the game becomes installable again.
  for (int i = 0; i < 6 && focused() != "secondary-Uninstall"; ++i) press("tab");
  ASSERT_EQ(focused(), "secondary-Uninstall");
  press("enter");
  ASSERT_TRUE(wait_for([&] { return window_->has_prompt(); }));
  press("enter");
  seen_.clear();
  ASSERT_TRUE(wait_noting([&] { return window_->find("primary-Install") != nullptr; })) << frame_text();
  EXPECT_EQ(focused(), "secondary-Website");
  EXPECT_TRUE(seen_.count("secondary-Website"));
  EXPECT_FALSE(seen_.count("nothing"));
  EXPECT_TRUE(ringed("secondary-Website"));
  shot("focus-after-uninstall");
  press("shift-tab");
  EXPECT_EQ(focused(), "primary-Install");
}

TEST_F(FocusMoves, ArrowsWhileAButtonHasTheFocus) {
  make({web_game("a", kWebsite), native_game("b", R"(["linux-x64"])", kWebsite),
        native_game("c", R"(["linux-x64"])", kWebsite)});
  library_->lock()->releases["b"] = publish_fake_game("b");
  sign_in();
  open();
  press("tab");
  press("tab");
  ASSERT_EQ(focused(), "primary-Play");
  // "c" has no main button while its release is unknown.
  const struct {
    const char* key;
    std::string selected, lands;
  } steps[] = {
      {"right", "b", "primary-Install"},  // Install stands where Play stood
      {"tab", "b", "secondary-Website"},
      {"shift-tab", "b", "primary-Install"},
      {"right", "c", "secondary-Website"},  // nothing in its place: the next button
      {"tab", "c", "sign-out"},
      {"shift-tab", "c", "secondary-Website"},
      {"left", "b", "secondary-Website"},
      {"shift-tab", "b", "primary-Install"},
      {"left", "a", "primary-Play"},
      {"tab", "a", "secondary-Website"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.key) + " to " + step.lands);
    press(step.key);
    EXPECT_EQ(view_->selected, step.selected);
    EXPECT_EQ(focused(), step.lands);
    EXPECT_TRUE(ringed(step.lands));
  }
}

TEST_F(FocusMoves, AfterAPointerInstallTheFocusMovesWithoutARing) {
  installable_game();
  open();
  ASSERT_TRUE(window_->click("primary-Install"));
  ASSERT_TRUE(wait_noting([&] { return window_->find("primary-Play") != nullptr; })) << frame_text();
  EXPECT_EQ(focused(), "primary-Play");
  EXPECT_FALSE(view_->focus_visible);
  EXPECT_FALSE(ringed("primary-Play"));
  press("tab");
  EXPECT_EQ(focused(), "secondary-Repair");
  EXPECT_TRUE(ringed("secondary-Repair"));
}

}  // namespace
}  // namespace orvane_launcher::ui::testing
