#include "toolkit/qt/image.hpp"

#include <cmath>

#include <QBuffer>
#include <QImageReader>

namespace toolkit::qt {

QtImage::QtImage(QByteArray bytes, QByteArray format, QImage decoded)
    : bytes_(std::move(bytes)), format_(std::move(format)), natural_(decoded.size()), full_(std::move(decoded)) {}

Size QtImage::natural_size() const {
  return {static_cast<float>(natural_.width()), static_cast<float>(natural_.height())};
}

QSize QtImage::held_size() const {
  std::lock_guard lock(mutex_);
  return full_.isNull() ? scaled_.size() : full_.size();
}

QImage QtImage::cover(QSize device) const {
  std::lock_guard lock(mutex_);
  if (!scaled_.isNull() && scaled_.size() == device) return scaled_;
  if (natural_.isEmpty() || device.isEmpty()) return {};
  const double scale = std::max(static_cast<double>(device.width()) / natural_.width(),
                                static_cast<double>(device.height()) / natural_.height());
  const QSize target(std::max(device.width(), static_cast<int>(std::ceil(natural_.width() * scale))),
                     std::max(device.height(), static_cast<int>(std::ceil(natural_.height() * scale))));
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
  const int x = (source.width() - device.width()) / 2, y = (source.height() - device.height()) / 2;
  scaled_ = source.copy(x, y, device.width(), device.height()).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return scaled_;
}

tl::expected<std::shared_ptr<const Image>, std::string> QtImageDecoder::decode(std::span<const std::uint8_t> bytes,
                                                                                Format format) const {
  const char* name = format == Format::jpeg ? "JPEG" : format == Format::png ? "PNG" : "WEBP";
  QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  QImage image;
  if (!image.loadFromData(data, name)) {
    return tl::unexpected(std::string("the image does not decode as ") + name);
  }
  return std::make_shared<QtImage>(std::move(data), QByteArray(name), std::move(image));
}

}  // namespace toolkit::qt
