/*
 * Draws a cover for each game from its index and builds the catalog that names them. Pixels go
 * from raw rows through zlib into PNG chunks; the image is stored on the host, and the hash handed
 * back joins its size in the game's JSON. The catalog is published last, once the covers it names
 * are stored.
 */
#include "tests/support/cover_library.hpp"

#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace test_support {
namespace {

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// The length counts the data alone, while the CRC covers type and data, which is why both are
// joined in one body first.
void put_chunk(std::string& out, const char type[4], const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// The whole part of h picks one of six hue sectors and x is the channel between full and none.
// Index 1 at lightness 150: 137 / 60 = 2.28, so g = 1 and b = 0.28, which scale to (40, 150, 71).
std::array<std::uint8_t, 3> hue(std::size_t index, int lightness) {
  // Spread the hues by the golden angle so that neighbours differ.
  const double h = static_cast<double>((index * 137) % 360) / 60.0;
  const double x = 1.0 - std::abs(std::fmod(h, 2.0) - 1.0);
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(h)) {
    case 0: r = 1, g = x; break;
    case 1: r = x, g = 1; break;
    case 2: g = 1, b = x; break;
    case 3: g = x, b = 1; break;
    case 4: r = x, b = 1; break;
    default: r = 1, b = x; break;
  }
  const auto scale = [&](double v) { return static_cast<std::uint8_t>(40 + v * (lightness - 40)); };
  return {scale(r), scale(g), scale(b)};
}

}  // namespace

std::string cover_png(std::size_t index, int width, int height) {
  const auto base = hue(index, 150), light = hue(index, 230);
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height) * (1 + 3 * static_cast<std::size_t>(width)));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    // With 720 rows the band covers rows 240 to 359.
    const bool band = y >= height / 3 && y < height / 2;
    for (int x = 0; x < width; ++x) {
      // Diagonals 24 pixels wide, one in eight of them light; index 0 lights those where x + y is
      // 0 to 23, 192 to 215 and so on.
      const bool stripe = ((x + y) / 24) % 8 == static_cast<int>(index % 8);
      const auto& colour = band || stripe ? light : base;
      raw.append(reinterpret_cast<const char*>(colour.data()), 3);
    }
  }
  // Room for the worst case; compress2 then overwrites packed_size with the length it used, and
  // the resize below cuts the rest.
  uLongf packed_size = compressBound(raw.size());
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                raw.size(), 6) != Z_OK) {
    throw std::runtime_error("cover_png: zlib failed");
  }
  packed.resize(packed_size);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_u32(header, static_cast<std::uint32_t>(width));
  put_u32(header, static_cast<std::uint32_t>(height));
  // The explicit length keeps the zero bytes, at the first of which a plain C string would end.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  return png;
}

namespace {

// `cover` is either empty or a whole member with its trailing comma, so the text stays valid JSON
// both ways.
std::string game_json(std::size_t index, const std::string& cover) {
  const std::string n = std::to_string(index + 1);
  return R"({"id":"game-)" + n + R"(","name":"Game )" + n + R"(","tagline":"Game )" + n +
         R"( of a large library.","description":"One of many games with a cover each.",)" + cover +
         R"("native":{"channel":"stable","platforms":["linux-x64"]}})";
}

}  // namespace

std::string cover_game_json(std::size_t index, const std::string& cover_sha256, std::size_t cover_size) {
  return game_json(index, R"("cover":{"sha256":")" + cover_sha256 + R"(","size":)" + std::to_string(cover_size) +
                              R"(,"type":"image/png"},)");
}

std::vector<std::string> publish_cover_library(const ReleaseHost& host, std::size_t games,
                                               const std::string& issued_at, bool covers) {
  std::vector<std::string> ids;
  std::string catalog = R"({"schema":1,"kind":"catalog","issuedAt":")" + issued_at + R"(","games":[)";
  for (std::size_t i = 0; i < games; ++i) {
    catalog += i ? "," : "";
    if (covers) {
      const std::string png = cover_png(i);
      catalog += cover_game_json(i, host.publish_object(png), png.size());
    } else {
      catalog += game_json(i, "");
    }
    ids.push_back("game-" + std::to_string(i + 1));
  }
  host.publish_catalog(catalog + "]}");
  return ids;
}

}  // namespace test_support
