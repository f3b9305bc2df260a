// Cover decoding at the size of its box: memory stays near the image's own size plus the
// box, whatever the cover's proportions, and ordinary covers come out as they always have.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QThread>

#include "toolkit/qt/image.hpp"

namespace {

using toolkit::ImageDecoder;
using toolkit::Size;

// A cover whose colour changes across it, so a wrong crop or scale shows in its pixels.
std::vector<std::uint8_t> png_cover(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, (x ^ y) & 0xff));
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return {bytes.begin(), bytes.end()};
}

std::string pixels_hash(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (int y = 0; y < argb.height(); ++y) {
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(argb.constScanLine(y)), argb.width() * 4));
  }
  return hash.result().toHex().left(16).toStdString();
}

std::size_t virtual_size() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// While alive, the process may take only `room` more address space: an allocation past it
// fails at once instead of taking the machine's memory.
class AddressSpaceRoom {
 public:
  explicit AddressSpaceRoom(std::size_t room) {
    getrlimit(RLIMIT_AS, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = virtual_size() + room;
    setrlimit(RLIMIT_AS, &limit);
  }
  ~AddressSpaceRoom() { setrlimit(RLIMIT_AS, &saved_); }

 private:
  rlimit saved_{};
};

// Address space for each thread that scaling may start: a stack and a malloc arena.
std::size_t thread_room() {
  constexpr std::size_t kPerThread = std::size_t{80} << 20;
  return static_cast<std::size_t>(QThread::idealThreadCount() + 2) * kPerThread;
}

struct Case {
  const char* name;
  QSize natural;
  QSize box;
  const char* fitted_hash;  // what the box shows, as today; none for a thin cover
  const char* drawn_hash;   // what cover(box) shows of the full decode
};

const Case kCases[] = {
    {"wide cover on a card", {1280, 720}, {200, 112}, "a7a515c42f421dc1", "336866e9ee8588ba"},
    {"portrait cover on a card", {600, 900}, {200, 112}, "898046546ba4e1de", "8e7ab576b858d030"},
    {"wide cover as a backdrop", {1280, 720}, {1000, 600}, "038996091efaa451", "1d1a977127bb9d5c"},
    {"small cover as a backdrop", {64, 48}, {1000, 600}, "4232a52fe07670d8", "4232a52fe07670d8"},
    {"thin line on a card", {4096, 1}, {200, 112}, nullptr, nullptr},
    {"thin line as a backdrop", {4096, 1}, {1000, 600}, nullptr, nullptr},
    {"long line as a backdrop", {16384, 1}, {1000, 600}, nullptr, nullptr},
    {"thin column as a backdrop", {1, 4096}, {1000, 600}, nullptr, nullptr},
};

TEST(CoverDecode, StaysNearItsOwnSizeAndDrawsOrdinaryCoversAsBefore) {
  const toolkit::qt::QtImageDecoder decoder;
  // Threads and their memory pools that scaling starts are made before any room is set.
  const std::vector<std::uint8_t> warm_up = png_cover(1280, 720);
  ASSERT_TRUE(decoder.decode(warm_up, ImageDecoder::Format::png, Size{1000, 600}));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = png_cover(c.natural.width(), c.natural.height());
    const Size fill{static_cast<float>(c.box.width()), static_cast<float>(c.box.height())};
    std::optional<std::string> fitted_hash, drawn_hash;
    {
      // The natural image and the box take well under this; a scaled copy that covers the
      // box at a thin cover's proportions takes GBs. Scaling may start threads of its own,
      // each with a stack and a malloc arena: a thread that cannot be made leaves the scaling
      // waiting for it for ever, so there is room for one per core.
      const AddressSpaceRoom room((std::size_t{160} << 20) + thread_room());
      const auto fitted = decoder.decode(bytes, ImageDecoder::Format::png, fill);
      const auto full = decoder.decode(bytes, ImageDecoder::Format::png);
      if (!fitted || !full) {
        ADD_FAILURE() << (fitted ? full.error() : fitted.error());
        continue;
      }
      const auto* fitted_image = dynamic_cast<const toolkit::qt::QtImage*>(fitted->get());
      const auto* full_image = dynamic_cast<const toolkit::qt::QtImage*>(full->get());
      const QImage shown = fitted_image->cover(c.box);
      const QImage drawn = full_image->cover(c.box);
      if (shown.size() != c.box || drawn.size() != c.box) {
        ADD_FAILURE() << "drawn at another size";
        continue;
      }
      fitted_hash = pixels_hash(shown);
      drawn_hash = pixels_hash(drawn);
      if (c.fitted_hash == nullptr) {
        // The box shows the cover's centre: the middle of its colour run.
        const QColor centre = shown.pixelColor(c.box.width() / 2, c.box.height() / 2);
        const QColor expected = c.natural.width() > 1 ? QColor(127, 0, 0) : QColor(0, 127, 0);
        EXPECT_NEAR(centre.red(), expected.red(), 3);
        EXPECT_NEAR(centre.green(), expected.green(), 3);
        EXPECT_EQ(pixels_hash(drawn), pixels_hash(shown));
      }
    }
    if (c.fitted_hash == nullptr) continue;
    EXPECT_EQ(*fitted_hash, c.fitted_hash);
    EXPECT_EQ(*drawn_hash, c.drawn_hash);
  }
}

}  // namespace
