// The world's demo game: one program published as every native game. It opens a small
// window with the game's name, who it plays as ("Signed in as" the subject of its session
// handoff, or "Not signed in") and a Quit button; closing the window ends the game, as do
// SIGTERM and SIGINT. Where no display is named it shows nothing and runs until one of those
// signals. Either way it first writes what it was started with to its report file.
//   orvane-demo-game --name NAME --report FILE [--orvane-launcher-session=PATH]
#include <dirent.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QWidget>

#include <nlohmann/json.hpp>

#include "tests/support/report_file.hpp"

namespace {

using Json = nlohmann::ordered_json;
constexpr std::string_view kSessionArgument = "--orvane-launcher-session=";

std::string link_target(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), buffer, sizeof buffer);
  return length < 0 ? std::string("?") : std::string(buffer, static_cast<std::size_t>(length));
}

Json open_descriptors() {
  Json fds = Json::object();
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return fds;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
    fds[entry->d_name] = link_target(std::string("/proc/self/fd/") + entry->d_name);
  }
  closedir(dir);
  return fds;
}

// The handoff file's path, bytes, mode and subject, or null without one.
Json handoff(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (!std::string_view(arg).starts_with(kSessionArgument)) continue;
    const std::string path = arg.substr(kSessionArgument.size());
    struct stat info {};
    std::ifstream file(path, std::ios::binary);
    if (stat(path.c_str(), &info) != 0 || !file) return Json{{"path", path}, {"bytes", nullptr}};
    std::ostringstream bytes;
    bytes << file.rdbuf();
    Json parsed = Json::parse(bytes.str(), nullptr, false);
    Json subject = parsed.is_object() && parsed.contains("subject") ? parsed["subject"] : Json(nullptr);
    return Json{{"path", path}, {"bytes", bytes.str()}, {"mode", info.st_mode & 07777}, {"subject", subject}};
  }
  return nullptr;
}

std::string value_after(const std::vector<std::string>& args, std::string_view option) {
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == option) return args[i + 1];
  }
  return {};
}

bool display_named() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

void publish(const std::vector<std::string>& args, const Json& report) {
  if (const std::string path = value_after(args, "--report"); !path.empty()) test_support::write_report(path, report.dump());
  std::printf("%s\n", report["shows"].get<std::string>().c_str());
  std::fflush(stdout);
}

// The game's window until it is closed or a stop signal comes; the report, with where the
// window's Quit button lies, once the window is laid out.
int play_in_window(const std::vector<std::string>& args, Json report, const std::string& name, const std::string& who,
                   const sigset_t& stop) {
  const int stop_fd = signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
  // Qt sees only the program's name: "--name" is one of its own options.
  int qt_argc = 1;
  std::string program = args.front();
  char* qt_argv[] = {program.data(), nullptr};
  QApplication app(qt_argc, qt_argv);

  QWidget window;
  window.setWindowTitle(QString::fromStdString(name));
  window.setMinimumSize(420, 200);
  auto* title = new QLabel(QString::fromStdString(name));
  title->setTextFormat(Qt::PlainText);
  QFont large = title->font();
  large.setPointSizeF(large.pointSizeF() * 2);
  large.setBold(true);
  title->setFont(large);
  auto* status = new QLabel(QString::fromStdString(who));
  status->setTextFormat(Qt::PlainText);
  auto* quit = new QPushButton(QStringLiteral("Quit"));
  quit->setDefault(true);
  QObject::connect(quit, &QPushButton::clicked, &window, &QWidget::close);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(quit);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->addWidget(title);
  layout->addWidget(status);
  layout->addStretch();
  layout->addLayout(buttons);

  QSocketNotifier stopped(stop_fd, QSocketNotifier::Read);
  QObject::connect(&stopped, &QSocketNotifier::activated, &app, &QApplication::quit);

  window.resize(480, 240);
  window.show();
  quit->setFocus();
  const QRect button(quit->mapTo(&window, QPoint(0, 0)), quit->size());
  report["window"] = Json{{"title", name},
                          {"quit", {{"x", button.x()}, {"y", button.y()}, {"w", button.width()}, {"h", button.height()}}}};
  publish(args, report);
  const int status_code = app.exec();
  ::close(stop_fd);
  return status_code;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // Taken synchronously, so one that arrives early is not lost. Blocked before any thread
  // starts, so every thread leaves them to the game.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);

  const std::string name = value_after(args, "--name");
  char cwd[PATH_MAX];
  Json report{{"name", name},
              {"pid", getpid()},
              {"argv", args},
              {"cwd", getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string("?")},
              {"fds", open_descriptors()},
              {"handoff", handoff(args)}};
  const Json& given = report["handoff"];
  const std::string who = given.is_object() && given["subject"].is_string()
                              ? "Signed in as " + given["subject"].get<std::string>()
                              : std::string("Not signed in");
  report["shows"] = name + " · " + who;
  if (display_named()) return play_in_window(args, std::move(report), name, who, stop);

  report["window"] = nullptr;
  publish(args, report);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
