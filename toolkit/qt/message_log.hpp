#pragma once

#include <QtGlobal>

namespace toolkit::qt {

// While it lives, Qt's own messages (its warnings, the platform plugin's, QStandardPaths')
// are records of the launcher's log: target "qt" for Qt's default category, "qt::qpa::xcb"
// for "qt.qpa.xcb", at the matching level, escaped as every record is. Texts that reach Qt
// from outside (a service's address in a warning) must not reach the terminal raw. A fatal
// message still ends the process, as Qt ends it once the record is written.
// Made before the application object, ended after it; one at a time.
class QtMessageLog {
 public:
  QtMessageLog();
  ~QtMessageLog();
  QtMessageLog(const QtMessageLog&) = delete;
  QtMessageLog& operator=(const QtMessageLog&) = delete;

 private:
  QtMessageHandler previous_;
};

}  // namespace toolkit::qt
