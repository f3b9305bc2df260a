// The launcher update offer and a background question drawn by Qt, offscreen, over the
// library window: saved under build/screenshots/, keys and clicks answered through Qt.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QGuiApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/trust/signing.hpp"
#include "launcher/library/requests.hpp"
#include "launcher/self_update.hpp"
#include "launcher/ui/bridge.hpp"
#include "launcher/ui/font.hpp"
#include "launcher/ui/library_view/library_view.hpp"
#include "launcher/ui/question_prompt.hpp"
#include "launcher/ui/shared.hpp"
#include "launcher/ui/style.hpp"
#include "launcher/ui/update_prompt.hpp"
#include "tests/core/installer/installer_fixture.hpp"
#include "tests/support/envelope_signer.hpp"
#include "tests/support/recording_opener.hpp"
#include "tests/support/release_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/toolkit/qt/qt_support.hpp"
#include "toolkit/qt/canvas.hpp"

namespace orvane_launcher::ui {
namespace {

namespace fs = std::filesystem;
namespace rt = platform::runtime;
using self_update::SelfUpdate;

// One ready launcher update ("0.1.141") for the whole program, as the application's global
// record can be installed only once.
struct World {
  // Builds the update chain in dependency order: a store that accepts the test CA and the signer's
  // key, an installer over that store, then the updater. A failed store or update check throws, as
  // gtest's ASSERT macros cannot be used in a constructor.
  World() {
    launcher_core::store::StoreOptions options;
    options.extra_ca_file = test_support::test_ca().ca_file;
    auto key = launcher_core::signing::TrustedKey::from_pem(test_support::EnvelopeSigner().public_key_pem());
    auto store = launcher_core::store::Store::create(*runtime.handle().executor(), host.root_url(), {*key},
                                                     "OrvaneLauncher/test", std::move(options));
    if (!store) throw std::runtime_error(store.error());
    auto installer = launcher_core::Installer::create(data / "Updates", *store);
    // The running version is given as 0.1.140, one patch below the 0.1.141 published further down,
    // so the check has something newer to find.
    SelfUpdate::Parts parts{installer, {launcher_core::Platform::LinuxX64}, *store,
                            *platform::semver::Version::parse("0.1.140"), [] {}};
    // Points the updater at a path in the temporary folder. The lambda keeps `this`, so the World
    // must stay where it was built; world() holds it in a static.
    parts.executable = [this]() -> tl::expected<fs::path, launcher_core::IoError> { return data / "bin" / "launcher"; };
    update = SelfUpdate::create(std::move(parts));
    const std::string content = "#!/bin/sh\necho new\n";
    // The same string is published as the object and described in the release, so the two agree.
    // Both must be on the host before check() asks for them.
    host.publish_object(content);
    host.publish_release(self_update::kGame, self_update::kChannel, "linux-x64",
                         launcher_core::installer_fixture::release_json(self_update::kGame, "0.1.141",
                                                                        "2026-11-08T10:00:00.000Z",
                                                                        {{"launcher", content, true}}));
    // Runs the check to its end on this thread, so the update is settled before Shared hands it to
    // the UI.
    if (!runtime.block_on(update->check())) throw std::runtime_error("update check");
    auto& app = qt_test::app();
    app.set_global(std::make_shared<Shared>(Shared{
        .runtime = runtime.handle(),
        .font = std::make_shared<const std::string>(choose_font(app.text_system())),
        .data_dir = data.path(),
        .update = update}));
    app.set_prompt_builder(build_prompt);
  }

  // Members go in reverse order, so the runtime, declared first, is destroyed after the updater
  // reference, the folder and the host.
  rt::Runtime runtime = rt::Runtime::create(2);
  test_support::ReleaseHost host;
  test_support::TempDir data;
  std::shared_ptr<SelfUpdate> update;
};

// Built on the first call and shared by the tests after it. If the constructor throws, the static
// stays unbuilt and the next call tries again.
World& world() {
  static World w;
  return w;
}

// The main window as start-up opens it, without its activation refreshes (no library here).
std::shared_ptr<toolkit::Window> open_library() {
  // Called for its side effect: the builder below reads Shared from the application, so the record
  // must be installed first.
  world();
  auto& app = qt_test::app();
  toolkit::WindowOptions options;
  options.bounds = app.centered({1180, 740});
  options.title = "Orvane Launcher";
  auto opened = app.open_window(options, [&](toolkit::Window&) { return std::make_shared<LibraryView>(app.global<Shared>()); });
  if (!opened) return nullptr;
  qt_test::spin(30);
  return *opened;
}

// Scales each wanted channel from 0..1 to 0..255 before comparing; alpha is ignored. A wanted red
// of 0.5 rounds to 128, so a tolerance of 4 accepts 124 to 132.
bool near(QColor c, toolkit::Rgba want, int tolerance = 4) {
  return std::abs(c.red() - std::lround(want.r * 255)) <= tolerance &&
         std::abs(c.green() - std::lround(want.g * 255)) <= tolerance &&
         std::abs(c.blue() - std::lround(want.b * 255)) <= tolerance;
}

// The keystroke must be a spelling that parse accepts, such as "shift-enter". The spin lets work
// started by the key finish before the caller checks the result.
void key(toolkit::Window& window, const char* keystroke) {
  window.dispatch_key_down({*toolkit::Keystroke::parse(keystroke), ""});
  qt_test::spin(20);
}

TEST(Prompts, TheUpdateOfferOverTheLibrary) {
  auto window = open_library();
  ASSERT_TRUE(window);
  show_update_ready(qt_test::app());
  ASSERT_TRUE(window->has_prompt());
  window->draw();
  const QImage image = toolkit::qt::render_window(*window);
  qt_test::save_screenshot(image, "update-prompt");
  // The dimmed window in a corner below the header, the card's fill inside its edge, the
  // confirming button's accent.
  const QPoint corner(4, image.height() - 4);
  EXPECT_TRUE(near(image.pixelColor(corner), toolkit::rgb(0x050607), 3)) << image.pixelColor(corner).name().toStdString();
  // The id "0" belongs to the confirming button. The card is reached by going two parents up from
  // it, so another wrapper between button and card would make the checks below measure the wrong
  // element.
  const toolkit::Rect confirm = window->find("0")->layout.bounds;
  const toolkit::Rect card = window->find("0")->layout.parent->layout.parent->layout.bounds;
  EXPECT_FLOAT_EQ(card.width, 440);
  // Both samples sit a few pixels in from the top left corner, past the edge line and clear of the
  // button's label.
  EXPECT_TRUE(near(image.pixelColor(static_cast<int>(card.x + 8), static_cast<int>(card.y + 8)), palette::kPanel));
  EXPECT_TRUE(near(image.pixelColor(static_cast<int>(confirm.x + 4), static_cast<int>(confirm.y + 4)), palette::kAccent));
  key(*window, "escape");
  EXPECT_FALSE(window->has_prompt());
  // The application outlives this test, so the window is closed and the loop run once more before
  // another test opens its own.
  window->close();
  qt_test::spin(20);
}

TEST(Prompts, ABackgroundQuestionOverTheLibrary) {
  auto window = open_library();
  ASSERT_TRUE(window);
  auto [sender, receiver] = rt::make_channel<UiRequest>();
  // One serving task answers all four questions, so the loop also shows that it goes on after a
  // yes.
  qt_test::app().spawn(serve_requests(std::move(receiver), qt_test::app().async()));
  for (const char* answer : {"click", "enter", "shift-enter", "escape"}) {
    SCOPED_TRACE(answer);
    auto pending = library::send_ask(sender, Question{"Uninstall Mossfall?", "Its files are removed from this computer.", "Uninstall"});
    // The question reaches the UI through a channel and a task, so no prompt exists right after
    // send_ask. Qt's loop gets up to 100 turns to show it.
    for (int i = 0; i < 100 && !window->has_prompt(); ++i) qt_test::spin(10);
    ASSERT_TRUE(window->has_prompt());
    if (std::string_view(answer) == "click") {
      // The click is aimed at an element of the drawn prompt, so the frame is drawn first.
      window->draw();
      qt_test::save_screenshot(toolkit::qt::render_window(*window), "background-question");
      window->click("0");
      qt_test::spin(20);
    } else {
      key(*window, answer);
    }
    // block_on stops the thread that runs Qt's loop, and the reply is sent by a UI task. The spins
    // above must therefore come first, or the wait would not end.
    auto got = world().runtime.block_on(ask(std::move(pending)));
    ASSERT_TRUE(got);
    // Click, enter and shift-enter all mean yes; escape alone means no.
    EXPECT_EQ(*got, std::string_view(answer) != "escape");
  }
  window->close();
  qt_test::spin(20);
}

// Through the desktop's own URL handler: a recording xdg-open first on PATH.
// Qt's offscreen platform has no URL handler: run it with QT_QPA_PLATFORM=xcb under a display.
TEST(Prompts, AnAddressGoesToTheDesktopsUrlHandler) {
  if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "the offscreen platform opens no addresses";
  world();
  test_support::TempDir bin;
  const test_support::RecordingOpener opener(bin.path());
  const fs::path record = opener.record();
  // Copied into a string before PATH changes, because setenv may invalidate the pointer getenv
  // returned. An unset PATH is kept as empty text.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", opener.path().c_str(), 1);
  auto [sender, receiver] = rt::make_channel<UiRequest>();
  qt_test::app().spawn(serve_requests(std::move(receiver), qt_test::app().async()));
  library::send_open_url(sender, "https://orvane.example/games/mossfall");
  // The opener is a separate process, so its record file is polled for. PATH keeps the recording
  // folder for the whole loop, since the handler is looked up while it spins, and is restored
  // before the assertion can leave the test.
  for (int i = 0; i < 1000 && !fs::exists(record); ++i) qt_test::spin(10);
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(fs::exists(record)) << "no window is needed, and none is open";
  EXPECT_EQ(opener.opened(), std::vector<std::string>{"https://orvane.example/games/mossfall"});
}

}  // namespace
}  // namespace orvane_launcher::ui
