#include "toolkit/qt/url_handler.hpp"

#include <unistd.h>

#include <filesystem>
#include <optional>

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QStandardPaths>

#include "platform/process/spawn.hpp"

namespace toolkit::qt {

namespace {

constexpr const char* kNoHandler = "the desktop has no handler for it";

// Reaps a started handler once its pidfd reads as ended, then deletes itself; a deleted
// one closes the pidfd.
class Reaper final : public QSocketNotifier {
 public:
  Reaper(pid_t pid, int pidfd, QObject* parent) : QSocketNotifier(pidfd, QSocketNotifier::Read, parent), pid_(pid) {
    QObject::connect(this, &QSocketNotifier::activated, this, [this] {
      if (!platform::process::reap(pid_, static_cast<int>(socket()), false)) return;
      setEnabled(false);
      deleteLater();
    });
  }
  ~Reaper() override {
    setEnabled(false);
    ::close(static_cast<int>(socket()));
  }

 private:
  pid_t pid_;
};

// Where Qt itself starts no handler, its way is kept: its headless platforms open no address,
// and in a Flatpak or Snap sandbox it asks the desktop portal over D-Bus.
bool qt_starts_no_process() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal") ||
         QFileInfo::exists(QStringLiteral("/.flatpak-info")) || qEnvironmentVariableIsSet("SNAP");
}

}  // namespace

UrlHandler::UrlHandler() : watches_(std::make_unique<QObject>()) {}

UrlHandler::~UrlHandler() = default;

tl::expected<void, std::string> UrlHandler::open(const QUrl& address) {
  reap_unwatched();
  const QString found = qt_starts_no_process() ? QString() : QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (found.isEmpty()) {
    if (!QDesktopServices::openUrl(address)) return tl::unexpected(std::string(kNoHandler));
    return {};
  }
  const std::filesystem::path program(QFile::encodeName(found).toStdString());
  const platform::process::SpawnSettings settings(std::nullopt, platform::process::StandardStreams::inherited);
  const auto started = platform::process::spawn(program, {address.toEncoded().toStdString()}, settings);
  if (!started) return tl::unexpected(std::string(kNoHandler));
  const int pidfd = platform::process::open_pidfd(*started);
  if (pidfd < 0) {
    unwatched_.push_back(*started);
  } else {
    new Reaper(*started, pidfd, watches_.get());
  }
  return {};
}

void UrlHandler::reap_unwatched() {
  std::erase_if(unwatched_, [](pid_t pid) { return platform::process::reap(pid, -1, false); });
}

}  // namespace toolkit::qt
