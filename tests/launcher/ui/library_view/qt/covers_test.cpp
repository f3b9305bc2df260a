// Many covers decoding at once on the blocking pool: every one arrives whole.
#include "tests/launcher/ui/library_view/qt/library_view_fixture.hpp"

namespace orvane_launcher::ui::testing {
namespace {

namespace fs = std::filesystem;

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
}

}  // namespace
}  // namespace orvane_launcher::ui::testing
