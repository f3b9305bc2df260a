#include "toolkit/qt/image.hpp"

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
    scaled_ = centre_crop(fitted_.scaled(covering(fitted_.size(), device), Qt::IgnoreAspectRatio,
                                         Qt::SmoothTransformation),
                          device);
    return scaled_;
  }
  if (natural_.isEmpty() || device.isEmpty()) return {};
  const QSize target = covering(natural_, device);
  QImage source;
  if (!full_.isNull()) {
    source = full_.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  } else {
    QBuffer buffer;
    buffer.setData(bytes_);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format_);
    reader.setScaledSize(target);
    source = reader.read();
  }
  full_ = QImage();  // keep only the drawn size; the bytes stay for another size
  if (source.isNull()) return {};
  scaled_ = centre_crop(source, device);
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
    reader.setScaledSize(covering(natural, device));
    const QImage decoded = reader.read();
    if (decoded.isNull()) return tl::unexpected(std::string("the image does not decode as ") + name);
    return std::make_shared<QtImage>(natural, centre_crop(decoded, device), !decoded.hasAlphaChannel());
  }
  QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  QImage image;
  if (!image.loadFromData(data, name)) {
    return tl::unexpected(std::string("the image does not decode as ") + name);
  }
  return std::make_shared<QtImage>(std::move(data), QByteArray(name), std::move(image));
}

}  // namespace toolkit::qt
