// Many covers decoding at once on the blocking pool: every one arrives whole, decoded at the
// size of the box it is drawn in.
#include "tests/launcher/ui/library_view/qt/library_view_fixture.hpp"

#include <set>

#include "tests/support/cover_library.hpp"
#include "toolkit/qt/image.hpp"

namespace orvane_launcher::ui::testing {
namespace {

namespace fs = std::filesystem;
using library::testing::parse_catalog;

class ManyCovers : public LibraryViewTest {};

TEST_F(ManyCovers, FortyCoversDecodeTogether) {
  constexpr int kGames = 40;
  std::vector<std::string> games;
  for (int i = 0; i < kGames; ++i) games.push_back(web_game("g" + std::to_string(i)));
  make(games);
  const std::pair<const char*, launcher_core::ImageType> formats[] = {
      {"JPEG", launcher_core::ImageType::Jpeg}, {"PNG", launcher_core::ImageType::Png}, {"WEBP", launcher_core::ImageType::Webp}};
  fs::create_directories(data_ / "Cache" / "covers");
  {
    auto locked = library_->lock();
    for (int i = 0; i < kGames; ++i) {
      const auto& [name, type] = formats[i % 3];
      const std::string bytes = image_bytes(QColor::fromHsv(i * 9, 160, 140), name, 1280, 720);
      const launcher_core::Cover cover{test_support::sha256_hex(bytes), bytes.size(), type};
      test_support::write_file(data_ / "Cache" / "covers" / cover.sha256, bytes);
      locked->catalog.games.at(i).cover = cover;
    }
  }
  sign_in();
  open();
  ASSERT_TRUE(wait_for([&] {
    draw();
    if (view_->covers.size() < kGames) return false;
    for (const auto& [key, image] : view_->covers)
      if (!image) return false;
    return true;
  })) << "covers decoded: " << view_->covers.size();
  // Each is held at the size of its box (device pixels), never at the source's 1280 x 720.
  draw();
  for (const auto& [key, image] : view_->covers) {
    const auto* held = dynamic_cast<const toolkit::qt::QtImage*>(image->get());
    ASSERT_NE(held, nullptr);
    const std::string size = key.substr(key.find('@') + 1);
    EXPECT_EQ(std::to_string(held->held_size().width()) + "x" + std::to_string(held->held_size().height()), size);
    EXPECT_LT(held->held_size().width(), 1280) << key;
  }
}

// The large-library fixture's covers: real 1280 x 720 PNGs, one of its own per game, named
// by catalog games the reader takes.
TEST(CoverLibrary, CoversAreDistinctPngsTheCatalogNames) {
  std::set<std::string> hashes;
  std::vector<std::string> games;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string png = test_support::cover_png(i);
    QImage image;
    ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG"));
    EXPECT_EQ(image.size(), QSize(1280, 720));
    const std::string sha = test_support::sha256_hex(png);
    hashes.insert(sha);
    games.push_back(test_support::cover_game_json(i, sha, png.size()));
  }
  EXPECT_EQ(hashes.size(), 3u);
  const auto catalog = parse_catalog(catalog_json("2026-01-01T00:00:00Z", games));
  ASSERT_EQ(catalog.games.size(), 3u);
  EXPECT_EQ(catalog.games[2].id, "game-3");
  ASSERT_TRUE(catalog.games[2].cover);
  EXPECT_EQ(catalog.games[2].cover->type, launcher_core::ImageType::Png);
}

}  // namespace
}  // namespace orvane_launcher::ui::testing
