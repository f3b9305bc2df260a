// Fills and opaque pictures held back and composed by the canvas give the pixels that painting
// every call as it comes gives: stacked layers, fills under opaque and under see-through images,
// clips that cut what is held, rectangles off the pixel grid, and layers kept from an earlier frame.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <QPainter>

#include "tests/toolkit/qt/qt_support.hpp"
#include "toolkit/qt/canvas.hpp"
#include "toolkit/qt/image.hpp"

using namespace toolkit;

namespace {

// Composing in 8 bits first rounds a little differently from blending each layer in turn.
constexpr int kRounding = 3;

struct FillOp {
  Rect rect;
  Fill fill;
  float opacity = 1;
};
struct ImageOp {
  Rect rect;
  std::shared_ptr<const qt::QtImage> image;
  float opacity = 1;
};
struct ClipOp {
  Rect rect;
};
struct PopOp {};
using Op = std::variant<FillOp, ImageOp, ClipOp, PopOp>;

constexpr Rgba kInk{14 / 255.f, 16 / 255.f, 20 / 255.f, 1};

Rgba with_alpha(Rgba c, float a) { return {c.r, c.g, c.b, a}; }

Fill veil() { return with_alpha(kInk, 56 / 255.f); }
Fill side() { return linear_gradient(90, {with_alpha(kInk, 242 / 255.f), 0.18f}, {with_alpha(kInk, 0), 0.78f}); }
Fill foot() { return linear_gradient(180, {with_alpha(kInk, 0), 0.30f}, {kInk, 0.82f}); }
Fill placeholder() {
  return linear_gradient(135, {Rgba{0x2a / 255.f, 0x2f / 255.f, 0x3b / 255.f, 1}, 0},
                         {Rgba{0x19 / 255.f, 0x1c / 255.f, 0x24 / 255.f, 1}, 1});
}

// A picture of `size` device pixels: stripes, and with `alpha` a see-through half.
std::shared_ptr<const qt::QtImage> picture(QSize size, bool alpha, QColor ground = QColor(200, 90, 40)) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(ground);
  QPainter p(&image);
  for (int x = 0; x < size.width(); x += 24) p.fillRect(x, 0, 12, size.height(), QColor(40, 120, 210));
  if (alpha) {
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(0, 0, size.width() / 2, size.height(), QColor(255, 255, 255, 60));
  }
  p.end();
  return std::make_shared<qt::QtImage>(size, image, !alpha);
}

QImage target(QSize logical, qreal ratio) {
  QImage image(logical * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(QColor(250, 250, 250));
  return image;
}

QImage through_canvas(const std::vector<Op>& ops, QSize logical, qreal ratio) {
  QImage image = target(logical, ratio);
  QPainter painter(&image);
  qt::QtCanvas canvas(painter, qt_test::app());
  for (const Op& op : ops) {
    if (auto* f = std::get_if<FillOp>(&op)) canvas.fill(f->rect, {}, f->fill, f->opacity);
    if (auto* i = std::get_if<ImageOp>(&op)) canvas.image(i->rect, {}, *i->image, i->opacity);
    if (auto* c = std::get_if<ClipOp>(&op)) canvas.push_clip(c->rect, {});
    if (std::holds_alternative<PopOp>(op)) canvas.pop_clip();
  }
  canvas.finish();
  return image;
}

// Every call painted at once, straight through QPainter.
QImage one_by_one(const std::vector<Op>& ops, QSize logical, qreal ratio) {
  QImage image = target(logical, ratio);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  for (const Op& op : ops) {
    if (auto* f = std::get_if<FillOp>(&op)) qt::paint_fill(painter, f->rect, {}, f->fill, f->opacity);
    if (auto* i = std::get_if<ImageOp>(&op)) {
      const QSize device(static_cast<int>(i->rect.width * ratio), static_cast<int>(i->rect.height * ratio));
      painter.setOpacity(i->opacity);
      painter.drawImage(QRectF(i->rect.x, i->rect.y, i->rect.width, i->rect.height), i->image->cover(device));
    }
    if (auto* c = std::get_if<ClipOp>(&op)) {
      painter.save();
      painter.setClipRect(QRectF(c->rect.x, c->rect.y, c->rect.width, c->rect.height), Qt::IntersectClip);
    }
    if (std::holds_alternative<PopOp>(op)) painter.restore();
  }
  return image;
}

// The largest difference of any channel of any pixel, and where.
std::string difference(const QImage& a, const QImage& b, int* largest) {
  *largest = 0;
  std::string where;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
      const int d = std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                              std::abs(p.blue() - q.blue()), std::abs(p.alpha() - q.alpha())});
      if (d > *largest) {
        *largest = d;
        where = std::to_string(x) + "," + std::to_string(y);
      }
    }
  }
  return where;
}

struct Scene {
  std::string name;
  std::function<std::vector<Op>(qreal ratio)> ops;
};

const Rect kPane{0, 40, 480, 320};
const QSize kWindow{480, 360};

QSize device(const Rect& r, qreal ratio) {
  return {static_cast<int>(r.width * ratio), static_cast<int>(r.height * ratio)};
}

std::vector<Scene> scenes() {
  return {
      {"three layers over a picture",
       [](qreal r) {
         return std::vector<Op>{FillOp{kPane, kInk}, ImageOp{kPane, picture(device(kPane, r), false)},
                                FillOp{kPane, veil()}, FillOp{kPane, side()}, FillOp{kPane, foot()}};
       }},
      {"fills hidden by an opaque picture",
       [](qreal r) {
         return std::vector<Op>{FillOp{kPane, kInk}, FillOp{kPane, placeholder()}, ClipOp{kPane},
                                ImageOp{kPane, picture(device(kPane, r), false)}, FillOp{kPane, veil()},
                                FillOp{kPane, foot()}, PopOp{}};
       }},
      {"fills under a see-through picture",
       [](qreal r) {
         return std::vector<Op>{FillOp{kPane, veil()}, FillOp{kPane, placeholder(), 0.8f},
                                ImageOp{kPane, picture(device(kPane, r), true)}};
       }},
      {"fills under a faded opaque picture",
       [](qreal r) {
         return std::vector<Op>{FillOp{kPane, kInk}, FillOp{kPane, placeholder()},
                                ImageOp{kPane, picture(device(kPane, r), false), 0.72f}};
       }},
      {"fills under a smaller opaque picture",
       [](qreal r) {
         const Rect small{0, 40, 300, 320};
         return std::vector<Op>{FillOp{kPane, kInk}, FillOp{kPane, side()},
                                ImageOp{small, picture(device(small, r), false)}};
       }},
      {"a clip that cuts what is held",
       [](qreal) {
         return std::vector<Op>{FillOp{kPane, veil()}, FillOp{kPane, side()}, ClipOp{{40, 80, 200, 120}},
                                FillOp{kPane, foot()}, FillOp{kPane, veil()}, PopOp{}, FillOp{kPane, veil()}};
       }},
      {"a rectangle off the pixel grid",
       [](qreal) {
         const Rect off{0.25f, 40.5f, 479.5f, 319.25f};
         return std::vector<Op>{FillOp{off, veil()}, FillOp{off, side()}, FillOp{off, foot()}};
       }},
      {"layers of two colours",
       [](qreal) {
         return std::vector<Op>{FillOp{kPane, veil()}, FillOp{kPane, placeholder(), 0.5f}, FillOp{kPane, foot()}};
       }},
      {"a picture alone",
       [](qreal r) { return std::vector<Op>{FillOp{kPane, kInk}, ImageOp{kPane, picture(device(kPane, r), false)}}; }},
      {"layers over a picture that a clip then cuts",
       [](qreal r) {
         return std::vector<Op>{ImageOp{kPane, picture(device(kPane, r), false)}, FillOp{kPane, veil()},
                                ClipOp{{40, 80, 200, 120}}, FillOp{kPane, foot()}, PopOp{}, FillOp{kPane, side()}};
       }},
      {"a picture that an opaque fill then hides",
       [](qreal r) {
         return std::vector<Op>{ImageOp{kPane, picture(device(kPane, r), false)}, FillOp{kPane, veil()},
                                FillOp{kPane, kInk}, FillOp{kPane, side()}};
       }},
      {"a picture, then a small fill over it",
       [](qreal r) {
         return std::vector<Op>{ImageOp{kPane, picture(device(kPane, r), false)}, FillOp{kPane, veil()},
                                FillOp{{20, 60, 40, 30}, Fill(Rgba{0.9f, 0.9f, 0.2f, 0.7f})}};
       }},
      {"a picture at another size than its box",
       [](qreal r) {
         return std::vector<Op>{FillOp{kPane, placeholder()},
                                ImageOp{kPane, picture(device(kPane, r) / 2, false)}, FillOp{kPane, veil()}};
       }},
      {"layers over an opaque gradient",
       [](qreal) {
         return std::vector<Op>{FillOp{kPane, placeholder()}, FillOp{kPane, veil()}, FillOp{kPane, side()},
                                FillOp{kPane, foot()}};
       }},
      {"a white ground and an opaque root",
       [](qreal) {
         const Rect all{0, 0, 480, 360};
         return std::vector<Op>{FillOp{all, Fill(Rgba{1, 1, 1, 1})}, FillOp{all, kInk}, FillOp{kPane, side()}};
       }},
  };
}

TEST(FillRun, HeldFillsPaintWhatEachCallPaints) {
  for (const qreal ratio : {1.0, 2.0}) {
    for (const Scene& scene : scenes()) {
      const auto ops = scene.ops(ratio);
      int largest = 0;
      const std::string where = difference(through_canvas(ops, kWindow, ratio), one_by_one(ops, kWindow, ratio), &largest);
      EXPECT_LE(largest, kRounding) << scene.name << " at ratio " << ratio << ": differs by " << largest << " at " << where;
    }
  }
}

// A layer composed in one frame is drawn again in the next, and a frame whose layers differ
// gets its own.
TEST(FillRun, LaterFramesDrawTheirOwnLayers) {
  const std::vector<Op> first{FillOp{kPane, veil()}, FillOp{kPane, side()}, FillOp{kPane, foot()}};
  const std::vector<Op> second{FillOp{kPane, Fill(Rgba{0.8f, 0.1f, 0.1f, 0.5f})}, FillOp{kPane, side()},
                               FillOp{kPane, foot()}};
  for (const auto* ops : {&first, &first, &second, &first}) {
    int largest = 0;
    const std::string where = difference(through_canvas(*ops, kWindow, 2), one_by_one(*ops, kWindow, 2), &largest);
    EXPECT_LE(largest, kRounding) << "differs by " << largest << " at " << where;
  }
}

// A picture under layers is composed with them and kept; the next frame's picture under the
// same layers is its own, not the kept one.
TEST(FillRun, APictureUnderKeptLayersIsTheFramesOwn) {
  const QSize pane = device(kPane, 2);
  const auto red = picture(pane, false, QColor(220, 30, 30));
  const auto green = picture(pane, false, QColor(30, 200, 60));
  for (const auto& shown : {red, red, green, red}) {
    const std::vector<Op> ops{FillOp{kPane, kInk}, ImageOp{kPane, shown}, FillOp{kPane, veil()}, FillOp{kPane, foot()}};
    int largest = 0;
    const std::string where = difference(through_canvas(ops, kWindow, 2), one_by_one(ops, kWindow, 2), &largest);
    EXPECT_LE(largest, kRounding) << "differs by " << largest << " at " << where;
  }
}

}  // namespace
