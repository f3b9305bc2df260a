/*
 * Opens a LibraryView in a Qt window for a test, feeds it state and reads back what it shows. A
 * test calls make to build library_, usually sign_in, and then open, which hands library, account
 * and data folder to a new view and draws it. Later changes to that shared state are followed by
 * draw, after which frame_text, shot and covers_of tell what came of them. The remembered
 * selection goes through a plain file in the data folder, read and written here directly. Each
 * successful open puts a new view and window in view_ and window_.
 */
#pragma once

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "core/base/hash.hpp"
#include "launcher/account/stored.hpp"
#include "launcher/ui/assets.hpp"
#include "launcher/ui/font.hpp"
#include "launcher/ui/library_view/library_view.hpp"
#include "tests/launcher/library/library_fixture.hpp"
#include "tests/toolkit/qt/qt_support.hpp"
#include "toolkit/qt/canvas.hpp"
#include "tests/support/stored_account.hpp"

// The library window's root view over a real Library and AccountState, in an offscreen
// Qt window.
namespace orvane_launcher::ui::testing {

using namespace std::chrono_literals;
using library::testing::catalog_json;
using library::testing::native_game;
using library::testing::parse_catalog;
using library::testing::web_game;

inline std::string font_family() {
  static const std::string chosen = choose_font(qt_test::app().text_system());
  return chosen;
}

// Image bytes of one colour with a lighter band, in `format` ("PNG", "JPEG", "WEBP").
inline std::string image_bytes(QColor colour, const char* format, int width = 320, int height = 180) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  for (int y = height / 3; y < height / 2; ++y)
    for (int x = 0; x < width; ++x) image.setPixelColor(x, y, colour.lighter(160));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  // EXPECT, since ASSERT needs a function that returns void.
  EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
  return bytes.toStdString();
}

class LibraryViewTest : public library::testing::LibraryTest {
 protected:
  LibraryViewTest() {
    // The Qt application is shared by the tests of a process while this constructor runs for each
    // test, so the flag sets the assets once.
    static bool assets = false;
    if (!assets) {
      qt_test::app().set_asset_source(std::make_shared<Assets>());
      assets = true;
    }
  }
  // Windows close first, while the view, the library and the base's account and data folder they
  // draw from still exist.
  ~LibraryViewTest() override {
    qt_test::close_all();
    view_.reset();
  }

  void make(const std::vector<std::string>& games) {
    library_ = make_library(parse_catalog(catalog_json("2026-01-01T00:00:00Z", games)));
  }

  void sign_in() {
    account::Stored stored = test_support::signed_in_account(service_.origin());
    account_->lock()->stored = stored;
  }

  // Opens the window; `signed_in_before` keeps the render from starting a catalog refresh.
  void open(toolkit::Size size = {1180, 740}, bool quiet = true) {
    Shared shared{runtime_.handle(), std::make_shared<const std::string>(font_family()), data_.path(), library_,
                  account_, update_};
    toolkit::WindowOptions options;
    options.bounds = qt_test::app().centered(size);
    options.title = "library";
    options.show = true;
    options.focus = true;
    auto opened = qt_test::app().open_window(options, [&](toolkit::Window& window) {
      view_ = std::make_shared<LibraryView>(shared);
      // Set before the view reaches the window, so that the first render already finds it.
      view_->was_signed_in = quiet;
      window.focus(view_->focus_handle);
      return view_;
    });
    // A failure returns from open alone; the calling test goes on.
    ASSERT_TRUE(opened) << opened.error();
    window_ = *opened;
    qt_test::spin(50);
    draw();
  }

  void draw() {
    window_->refresh();
    window_->draw();
  }
  QImage shot(const std::string& name) {
    draw();
    QImage image = toolkit::qt::render_window(*window_);
    qt_test::save_screenshot(image, "library-" + name);
    return image;
  }
  // Every text of the frame, one a line.
  std::string frame_text() const {
    std::string out;
    std::function<void(const toolkit::Node&)> walk = [&](const toolkit::Node& node) {
      if (node.kind == toolkit::Node::Kind::text) out += node.text + "\n";
      for (const auto& child : node.children) walk(*child);
    };
    if (window_->frame_root()) walk(*window_->frame_root());
    return out;
  }
  // The cover entries of one SHA-256, at every size asked for.
  std::vector<std::optional<std::shared_ptr<const toolkit::Image>>> covers_of(const std::string& sha256) const {
    std::vector<std::optional<std::shared_ptr<const toolkit::Image>>> out;
    // Keys start with the SHA-256 and an @; an entry without a value has no image, because it is
    // still loading or has failed.
    for (const auto& [key, image] : view_->covers)
      if (key.starts_with(sha256 + "@")) out.push_back(image);
    return out;
  }
  std::string selected_file() const {
    // A missing file reads as an empty string, and binary mode keeps a trailing newline.
    std::ifstream in(data_ / "selected-game", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write_selected(const std::string& id) { std::ofstream(data_ / "selected-game", std::ios::binary) << id; }
  // Spins Qt's loop until `done` or about 20 s.
  bool wait_for(const std::function<bool()>& done) {
    // 1000 rounds of 20 ms; `done` runs once more for the result, so it must bear repeated calls.
    for (int i = 0; i < 1000 && !done(); ++i) qt_test::spin(20);
    return done();
  }

  std::shared_ptr<library::Library> library_;
  std::shared_ptr<self_update::SelfUpdate> update_;
  std::shared_ptr<LibraryView> view_;
  std::shared_ptr<toolkit::Window> window_;
};

}  // namespace orvane_launcher::ui::testing
