#pragma once

#include <memory>
#include <mutex>

#include <QByteArray>
#include <QImage>
#include <QSize>

#include "toolkit/canvas.hpp"
#include "toolkit/platform_window.hpp"

namespace toolkit::qt {

// A decoded image that keeps its source bytes and, once drawn, only a copy at the size it
// is drawn at (device pixels): the full decode is dropped at the first draw, and a draw at
// another size decodes the bytes again at that size.
//
// A fitted image (decoded at the size of its box) keeps no bytes: drawn at another size, its
// copy is scaled, never decoded again on the drawing thread.
class QtImage final : public Image {
 public:
  QtImage(QByteArray bytes, QByteArray format, QImage decoded);
  QtImage(QSize natural, QImage fitted, bool opaque);
  Size natural_size() const override;
  // No alpha in the source: drawn at full opacity, it hides whatever lies beneath its box.
  bool opaque() const { return opaque_; }
  // The image scaled to cover `device` (cropped, centred), cached for that size.
  QImage cover(QSize device) const;
  // For tests: the size of the copy held (the full decode before the first draw).
  QSize held_size() const;

 private:
  QByteArray bytes_;
  QByteArray format_;
  QSize natural_;
  bool opaque_ = false;
  mutable std::mutex mutex_;
  QImage fitted_;
  mutable QImage full_;
  mutable QImage scaled_;
};

// QImage::loadFromData with "JPEG", "PNG" or "WEBP"; reentrant, for any thread.
class QtImageDecoder final : public ImageDecoder {
 public:
  tl::expected<std::shared_ptr<const Image>, std::string> decode(std::span<const std::uint8_t> bytes, Format format,
                                                                  Size fill = {}) const override;
};

}  // namespace toolkit::qt
