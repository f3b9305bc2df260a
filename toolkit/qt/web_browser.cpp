/*
 * Picks the program that opens web addresses by trying candidates in a fixed order and returning
 * the first that exists as an executable. Each candidate goes through found, and an empty result
 * moves the search on. The desktop is worked out only once xdg-open and the browser named in the
 * environment have both failed.
 */
#include "toolkit/qt/web_browser.hpp"

#include <QByteArray>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QString>

namespace toolkit::qt {

namespace {

// The desktop's name as Qt reads it: XDG_CURRENT_DESKTOP in capitals, then the older hints.
QByteArray desktop_environment() {
  // Returned whole, so find_web_browser reaches a desktop's own opener only when the variable
  // holds exactly that one name.
  const QByteArray current = qgetenv("XDG_CURRENT_DESKTOP");
  if (!current.isEmpty()) return current.toUpper();
  if (!qEnvironmentVariableIsEmpty("KDE_FULL_SESSION")) return "KDE";
  if (!qEnvironmentVariableIsEmpty("GNOME_DESKTOP_SESSION_ID")) return "GNOME";

  QByteArray session = qgetenv("DESKTOP_SESSION");
  // It may name a session file, /usr/share/xsessions/NAME, whose entry names the desktop.
  const qsizetype slash = session.lastIndexOf('/');
  // For /usr/share/xsessions/gnome this reads gnome.desktop in that directory. Without a
  // DesktopNames value there, session is cut to "gnome" and goes through the comparisons below.
  if (slash != -1) {
    QSettings entry(QFile::decodeName(session + ".desktop"), QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    const QByteArray names = entry.value(QStringLiteral("DesktopNames")).toByteArray();
    if (!names.isEmpty()) return names;
    session = session.mid(slash + 1);
  }
  if (session == "gnome") return "GNOME";
  if (session == "xfce") return "XFCE";
  if (session == "kde") return "KDE";
  return "UNKNOWN";
}

std::optional<BrowserCommand> found(const QString& name, std::vector<std::string> leading = {}) {
  const QString path = QStandardPaths::findExecutable(name);
  if (path.isEmpty()) return std::nullopt;
  return BrowserCommand{std::filesystem::path(QFile::encodeName(path).toStdString()), std::move(leading)};
}

}  // namespace

std::optional<BrowserCommand> find_web_browser() {
  if (auto opener = found(QStringLiteral("xdg-open"))) return opener;

  // BROWSER counts only when DEFAULT_BROWSER is empty, not when the program that one names is
  // missing. The value is looked up whole as one program name, never split into arguments.
  QByteArray named = qgetenv("DEFAULT_BROWSER");
  if (named.isEmpty()) named = qgetenv("BROWSER");
  if (!named.isEmpty()) {
    if (auto browser = found(QString::fromLocal8Bit(named))) return browser;
  }

  const QByteArray desktop = desktop_environment();
  if (desktop == "KDE") {
    if (auto opener = found(QStringLiteral("kde-open5"))) return opener;
    // kfmclient takes a subcommand first, so "exec" has to stand before the address the caller
    // appends.
    if (auto konqueror = found(QStringLiteral("kfmclient"), {"exec"})) return konqueror;
  } else if (desktop == "GNOME") {
    if (auto opener = found(QStringLiteral("gnome-open"))) return opener;
  }

  for (const char* browser : {"google-chrome", "firefox", "mozilla", "opera"}) {
    if (auto command = found(QString::fromLatin1(browser))) return command;
  }
  return std::nullopt;
}

}  // namespace toolkit::qt
