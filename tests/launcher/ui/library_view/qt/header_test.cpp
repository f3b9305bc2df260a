// The window's header at its narrowest with everything in it: the offline notice, the
// restart button of a ready launcher update and a long account label.
#include "tests/launcher/ui/library_view/qt/library_view_fixture.hpp"

#include "launcher/self_update.hpp"
#include "platform/semver/semver.hpp"
#include "tests/core/installer/installer_fixture.hpp"

namespace orvane_launcher::ui::testing {
namespace {

using launcher_core::installer_fixture::release_json;

// Long enough to overrun the 240-wide limit on the account label, so the label has to be cut at
// both window sizes.
constexpr const char* kLongLabel = "a.rather.long.account.label.for.the.header@players.orvane.example";
constexpr const char* kOffline = "Can't reach the download server. Installed games still play.";

// The helpers put the library, account and updater into their final state first; a test calls
// open() afterwards, so its window is built with all of it in place.
class HeaderTest : public LibraryViewTest {
 protected:
  // A real self-updater whose check finds 0.1.141 on the release host and gets it ready.
  void make_update_ready() {
    const std::string build = "#!/bin/sh\necho new\n";
    // The object and the release's file entry come from the same string, so what the release
    // describes is what the host serves.
    host_.publish_object(build);
    host_.publish_release(self_update::kGame, self_update::kChannel, "linux-x64",
                          release_json(self_update::kGame, "0.1.141", "2026-11-08T10:00:00.000Z",
                                       {{"launcher", build, true}}));
    // 0.1.140 is one patch step below the published 0.1.141, which gives the check something newer
    // to find.
    self_update::SelfUpdate::Parts parts{launcher_core::Installer::create(data_ / "Updates", store_),
                                         {launcher_core::Platform::LinuxX64}, store_,
                                         *platform::semver::Version::parse("0.1.140"), [] {}};
    update_ = self_update::SelfUpdate::create(std::move(parts));
    // Blocks until the check has finished, so the ready version can be read on the next line.
    ASSERT_TRUE(runtime_.block_on(update_->check()));
    ASSERT_EQ(update_->ready_version(), "0.1.141");
  }

  void everything_in_the_header() {
    make({web_game("a")});
    library_->lock()->offline = true;
    make_update_ready();
    account::Stored stored = test_support::signed_in_account(service_.origin());
    stored.label = kLongLabel;
    account_->lock()->stored = stored;
  }

  // Throws because gtest's ASSERT macros can't be used in a function that returns a value; gtest
  // reports the exception as a failure of the running test.
  const toolkit::Node& node(const std::string& id) {
    const toolkit::Node* found = window_->find(id);
    if (!found) throw std::runtime_error(id + " is not in the frame");
    return *found;
  }
  // The laid-out lines of the texts inside the element.
  std::vector<std::string> lines_of(const std::string& id) {
    std::vector<std::string> out;
    // A std::function, because the lambda has to call itself by name. Wrapped text adds one entry
    // per line, so a result of size one also shows that nothing wrapped.
    std::function<void(const toolkit::Node&)> walk = [&](const toolkit::Node& n) {
      if (n.kind == toolkit::Node::Kind::text) {
        for (const auto& line : n.layout.lines) out.push_back(line.text);
      }
      for (const auto& child : n.children) walk(*child);
    };
    walk(node(id));
    return out;
  }
};

// Touching edges count as inside. With the slack, a right edge at 1180.005 passes against 1180,
// while 1180.02 fails.
bool inside(const toolkit::Rect& inner, const toolkit::Rect& outer) {
  constexpr float slack = 0.01f;
  return inner.x >= outer.x - slack && inner.y >= outer.y - slack && inner.right() <= outer.right() + slack &&
         inner.bottom() <= outer.bottom() + slack;
}

TEST_F(HeaderTest, AtTheSmallestWindowOnlyTheNoticeGivesWay) {
  everything_in_the_header();
  struct Case {
    toolkit::Size size;
    const char* shot;
  };
  // Both sizes share the state set up once above; only the window is new in each turn.
  for (const Case& c : {Case{{1180, 740}, "header-full-1180x740"}, Case{{900, 600}, "header-full-900x600"}}) {
    SCOPED_TRACE(c.shot);
    open(c.size);
    shot(c.shot);
    const toolkit::Node& header = node("header");
    EXPECT_FLOAT_EQ(header.layout.bounds.height, 52.f);
    EXPECT_FLOAT_EQ(header.layout.bounds.width, c.size.width);
    // Every element of the header lies inside it, down to the texts.
    std::function<void(const toolkit::Node&)> check = [&](const toolkit::Node& n) {
      for (const auto& child : n.children) {
        EXPECT_TRUE(inside(child->layout.bounds, header.layout.bounds))
            << "an element at " << child->layout.bounds.x << "," << child->layout.bounds.y << " "
            << child->layout.bounds.width << "x" << child->layout.bounds.height;
        check(*child);
      }
    };
    check(header);

    EXPECT_EQ(lines_of("restart"), std::vector<std::string>{"Restart to update the launcher to 0.1.141"});
    EXPECT_EQ(lines_of("sign-out"), std::vector<std::string>{"Sign out"});
    const auto label = lines_of("account-label");
    ASSERT_EQ(label.size(), 1u);
    // The label is cut even at 1180 wide, since its limit doesn't grow with the window.
    EXPECT_TRUE(label[0].ends_with("…")) << label[0];
    EXPECT_LE(node("account-label").layout.bounds.width, 240.f);
    const auto notice = lines_of("notice");
    ASSERT_EQ(notice.size(), 1u);
    EXPECT_TRUE(notice[0].ends_with("…")) << notice[0];
    // The ellipsis takes several bytes in UTF-8, so its own size is subtracted rather than 1. What
    // remains must be the start of the full notice: "Can't reach…" would leave "Can't reach".
    EXPECT_TRUE(std::string(kOffline).starts_with(notice[0].substr(0, notice[0].size() - std::string("…").size())));
    // The notice ends where the restart button begins, one gap before it.
    EXPECT_NEAR(node("notice").layout.bounds.right() + 16, node("restart").layout.bounds.x, 0.01f);
    // The header reference points into this window's frame, so nothing may use it after this.
    qt_test::close_all();
  }
}

// The counterpart to the crowded header: with no update ready and a short label, neither text may
// be shortened, so both are compared whole.
TEST_F(HeaderTest, ANoticeThatFitsIsWholeAndTheAccountLabelIsNotCut) {
  make({web_game("a")});
  library_->lock()->offline = true;
  sign_in();
  open({1180, 740});
  shot("header-offline-1180x740");
  EXPECT_EQ(lines_of("notice"), std::vector<std::string>{kOffline});
  EXPECT_EQ(lines_of("account-label"), std::vector<std::string>{"ada@example.com"});
}

}  // namespace
}  // namespace orvane_launcher::ui::testing
