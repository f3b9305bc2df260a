#include "toolkit/qt/desktop_url.hpp"

#include <QByteArray>

#include "platform/url/url.hpp"

namespace toolkit::qt {
namespace {

namespace url = platform::url;

// Qt's reading of the scheme, host and port, as an address of its own: "https://[::1]:8443/".
std::string qt_origin(const QUrl& address) {
  std::string host = address.host(QUrl::FullyEncoded).toStdString();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string out = address.scheme().toStdString() + "://" + host;
  if (address.port() >= 0) out += ":" + std::to_string(address.port());
  return out + "/";
}

bool names_origin(const std::string& text, const url::Origin& origin) {
  const auto read = url::Url::parse(text);
  return read && read->origin().same_origin(origin);
}

}  // namespace

tl::expected<QUrl, std::string> desktop_url(const std::string& text) {
  const auto ours = url::Url::parse(text);
  if (!ours) return tl::unexpected(std::string("not a URL"));
  // What was checked is the serialized form; any other spelling may read otherwise elsewhere.
  if (ours->href() != text) return tl::unexpected(std::string("not in its serialized form"));
  if (ours->scheme() != "https" && ours->scheme() != "http") return tl::unexpected(std::string("not a web address"));
  const url::Origin origin = ours->origin();

  // Strict: Qt's tolerant reading mends texts, and may move where they point.
  QUrl address = QUrl::fromEncoded(QByteArray::fromStdString(text), QUrl::StrictMode);
  if (!address.isValid()) return tl::unexpected(std::string("Qt does not read it as written"));
  if (const std::string read = qt_origin(address); !names_origin(read, origin)) {
    return tl::unexpected("Qt reads it as " + read);
  }
  // The handler is given the encoded form.
  if (const std::string handed = address.toEncoded().toStdString(); !names_origin(handed, origin)) {
    return tl::unexpected("Qt would hand on " + handed);
  }
  return address;
}

}  // namespace toolkit::qt
