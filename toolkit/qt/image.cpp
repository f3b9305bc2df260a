#include "toolkit/qt/image.hpp"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QImageReader>

namespace toolkit::qt {

QtImage::QtImage(QByteArray bytes, QByteArray format, QImage decoded)
    : bytes_(std::move(bytes)),
      format_(std::move(format)),
      natural_(decoded.size()),
      opaque_(!decoded.hasAlphaChannel()),
      full_(std::move(decoded)) {}

QtImage::QtImage(QSize natural, QImage fitted, bool opaque)
    : natural_(natural), opaque_(opaque), fitted_(std::move(fitted)) {}

namespace {

// The size `natural` scales to so that it covers `device`, aspect kept.
QSize covering(QSize natural, QSize device) {
  const double scale = std::max(static_cast<double>(device.width()) / natural.width(),
                                static_cast<double>(device.height()) / natural.height());
  return {std::max(device.width(), static_cast<int>(std::ceil(natural.width() * scale))),
          std::max(device.height(), static_cast<int>(std::ceil(natural.height() * scale)))};
}

QImage centre_crop(const QImage& source, QSize device) {
  const int x = (source.width() - device.width()) / 2, y = (source.height() - device.height()) / 2;
  return source.copy(x, y, device.width(), device.height()).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// How many times the box's area a covering copy may take. A cover far thinner or taller
// than its box would otherwise be scaled to an unbounded size (a 4096x1 line covering a
// 1000x600 backdrop is 2,457,600x600) before the crop throws nearly all of it away.
constexpr double kMostCoveringAreas = 8;

bool covers_within_bound(QSize natural, QSize device) {
  const double scale = std::max(static_cast<double>(device.width()) / natural.width(),
                                static_cast<double>(device.height()) / natural.height());
  const double area = std::ceil(natural.width() * scale) * std::ceil(natural.height() * scale);
  return area <= kMostCoveringAreas * device.width() * device.height();
}

// The centred part of `natural` with the box's proportions: what the crop keeps.
QRect centred_part(QSize natural, QSize device) {
  const double box = static_cast<double>(device.width()) / device.height();
  if (natural.width() > natural.height() * box) {
    const int width = std::clamp(static_cast<int>(std::lround(natural.height() * box)), 1, natural.width());
    return {(natural.width() - width) / 2, 0, width, natural.height()};
  }
  const int height = std::clamp(static_cast<int>(std::lround(natural.width() / box)), 1, natural.height());
  return {0, (natural.height() - height) / 2, natural.width(), height};
}

struct ReadCover {
  QImage drawn;  // null when the bytes do not decode
  bool opaque = false;
};

// The image as drawn in the box from a reader of `natural`: scaled to cover and cropped;
// for extreme proportions, only the part kept is read, scaled to the box.
ReadCover read_cover(QImageReader& reader, QSize natural, QSize device) {
  const bool within = covers_within_bound(natural, device);
  if (within) {
    reader.setScaledSize(covering(natural, device));
  } else {
    reader.setClipRect(centred_part(natural, device));
    reader.setScaledSize(device);
  }
  const QImage decoded = reader.read();
  if (decoded.isNull()) return {};
  return {within ? centre_crop(decoded, device) : decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied),
          !decoded.hasAlphaChannel()};
}

// The same from an image already decoded.
QImage scale_cover(const QImage& source, QSize device) {
  if (covers_within_bound(source.size(), device)) {
    return centre_crop(source.scaled(covering(source.size(), device), Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                       device);
  }
  return source.copy(centred_part(source.size(), device))
      .scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

Size QtImage::natural_size() const {
  return {static_cast<float>(natural_.width()), static_cast<float>(natural_.height())};
}

QSize QtImage::held_size() const {
  std::lock_guard lock(mutex_);
  if (!fitted_.isNull()) return fitted_.size();
  return full_.isNull() ? scaled_.size() : full_.size();
}

QImage QtImage::cover(QSize device) const {
  std::lock_guard lock(mutex_);
  if (!scaled_.isNull() && scaled_.size() == device) return scaled_;
  if (!fitted_.isNull()) {
    if (fitted_.size() == device) {
      scaled_ = QImage();  // a stand-in copy at another size is done with
      return fitted_;
    }
    if (device.isEmpty()) return {};
    scaled_ = scale_cover(fitted_, device);
    return scaled_;
  }
  if (natural_.isEmpty() || device.isEmpty()) return {};
  QImage drawn;
  if (!full_.isNull()) {
    drawn = scale_cover(full_, device);
  } else {
    QBuffer buffer;
    buffer.setData(bytes_);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format_);
    drawn = read_cover(reader, natural_, device).drawn;
  }
  full_ = QImage();  // keep only the drawn size; the bytes stay for another size
  if (drawn.isNull()) return {};
  scaled_ = std::move(drawn);
  return scaled_;
}

tl::expected<std::shared_ptr<const Image>, std::string> QtImageDecoder::decode(std::span<const std::uint8_t> bytes,
                                                                                Format format, Size fill) const {
  const char* name = format == Format::jpeg ? "JPEG" : format == Format::png ? "PNG" : "WEBP";
  if (fill.width >= 1 && fill.height >= 1) {
    // Read in place: the bytes outlive the decode, and only the fitted copy is kept.
    QByteArray view = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&view);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, name);
    const QSize natural = reader.size();
    const QSize device(static_cast<int>(std::ceil(fill.width)), static_cast<int>(std::ceil(fill.height)));
    if (natural.isEmpty()) return tl::unexpected(std::string("the image does not decode as ") + name);
    ReadCover fitted = read_cover(reader, natural, device);
    if (fitted.drawn.isNull()) return tl::unexpected(std::string("the image does not decode as ") + name);
    return std::make_shared<QtImage>(natural, std::move(fitted.drawn), fitted.opaque);
  }
  QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  QImage image;
  if (!image.loadFromData(data, name)) {
    return tl::unexpected(std::string("the image does not decode as ") + name);
  }
  return std::make_shared<QtImage>(std::move(data), QByteArray(name), std::move(image));
}

}  // namespace toolkit::qt
