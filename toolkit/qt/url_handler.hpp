#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <QUrl>

#include <tl/expected.hpp>

class QObject;

namespace toolkit::qt {

// Hands addresses to the desktop's URL handler: the program Qt would choose (find_web_browser)
// is started with the launcher's environment and standard streams and no other descriptor of
// its (so no socket or pipe another thread just made reaches a browser), in a session of its
// own (so a terminal the launcher runs in never stops it), and reaped on the UI thread once
// it ends. Only where Qt starts no program for an address (its headless platforms) is Qt's
// own way taken.
// Made, used and ended on the UI thread.
class UrlHandler {
 public:
  UrlHandler();
  ~UrlHandler();
  UrlHandler(const UrlHandler&) = delete;
  UrlHandler& operator=(const UrlHandler&) = delete;

  tl::expected<void, std::string> open(const QUrl& address);

 private:
  void reap_unwatched();

  std::unique_ptr<QObject> watches_;  // one notifier per running handler, on its pidfd
  std::vector<pid_t> unwatched_;      // handlers without a pidfd, reaped at the next open
};

}  // namespace toolkit::qt
