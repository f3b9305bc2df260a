// The baseline of bench/first-frame and bench/memory: a bare QRasterWindow of the launcher's
// size that fills itself with the window background, prints the wall-clock time of its first
// painted frame in microseconds since the epoch, and quits; with --stay it stays open (until
// SIGTERM) for its resident memory to be read.
#include <time.h>

#include <cstdio>
#include <string_view>

#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>

namespace {

class Bare final : public QRasterWindow {
 public:
  explicit Bare(bool stay) : stay_(stay) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), height()), QColor(0x0e, 0x10, 0x14));
    painter.end();
    if (printed_) return;
    printed_ = true;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::printf("%lld\n", static_cast<long long>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000);
    std::fflush(stdout);
    if (stay_) return;
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  }

 private:
  bool stay_;
  bool printed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const bool stay = argc > 1 && std::string_view(argv[1]) == "--stay";
  QGuiApplication app(argc, argv);
  Bare window(stay);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  window.setGeometry(screen.x() + (screen.width() - 1180) / 2, screen.y() + (screen.height() - 740) / 2, 1180, 740);
  window.setTitle("Orvane Launcher");
  window.show();
  return QGuiApplication::exec();
}
