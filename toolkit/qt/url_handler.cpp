#include "toolkit/qt/url_handler.hpp"

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <QDesktopServices>
#include <QGuiApplication>
#include <QSocketNotifier>

#include "platform/log/log.hpp"
#include "platform/process/spawn.hpp"
#include "toolkit/qt/web_browser.hpp"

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

// Qt's headless platforms open no address, and start nothing: their way is kept.
bool qt_starts_no_process() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

}  // namespace

UrlHandler::UrlHandler() : watches_(std::make_unique<QObject>()) {}

UrlHandler::~UrlHandler() = default;

tl::expected<void, std::string> UrlHandler::open(const QUrl& address) {
  reap_unwatched();
  if (qt_starts_no_process()) {
    if (!QDesktopServices::openUrl(address)) return tl::unexpected(std::string(kNoHandler));
    return {};
  }
  const std::string encoded = address.toEncoded().toStdString();
  const auto browser = find_web_browser();
  if (!browser) {
    // Nothing will show the page: the log says so, as Qt did when it chose the program.
    platform::log::get("toolkit")->warn("no program to open web addresses with was found for {}", encoded);
    return tl::unexpected(std::string(kNoHandler));
  }
  std::vector<std::string> args = browser->leading;
  args.push_back(encoded);
  const platform::process::SpawnSettings settings(std::nullopt, platform::process::StandardStreams::inherited,
                                                  platform::process::Detachment::session);
  const auto started = platform::process::spawn(browser->program, args, settings);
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
