#include "toolkit/qt/message_log.hpp"

#include <string>
#include <string_view>

#include <QByteArray>
#include <QString>

#include "platform/log/log.hpp"

namespace toolkit::qt {

namespace {

platform::log::Level level_of(QtMsgType type) {
  switch (type) {
    case QtDebugMsg: return platform::log::Level::debug;
    case QtInfoMsg: return platform::log::Level::info;
    case QtWarningMsg: return platform::log::Level::warn;
    case QtCriticalMsg: return platform::log::Level::err;
    case QtFatalMsg: return platform::log::Level::critical;
  }
  return platform::log::Level::warn;
}

// "qt.qpa.xcb" is target "qt::qpa::xcb", so a filter of "qt" covers every Qt category.
std::string target_of(const char* category) {
  const std::string_view name = category ? category : "";
  if (name.empty() || name == "default") return "qt";
  std::string target = name.starts_with("qt.") || name == "qt" ? "" : "qt::";
  for (const char c : name) {
    if (c == '.') {
      target += "::";
    } else {
      target += c;
    }
  }
  return target;
}

void write_record(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const platform::log::Logger logger = platform::log::get(target_of(context.category));
  const QByteArray text = message.toUtf8();
  // Every logger flushes each record, so a fatal one is out before Qt aborts.
  logger->log(level_of(type), "{}", std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

}  // namespace

QtMessageLog::QtMessageLog() : previous_(qInstallMessageHandler(write_record)) {}

QtMessageLog::~QtMessageLog() { qInstallMessageHandler(previous_); }

}  // namespace toolkit::qt
