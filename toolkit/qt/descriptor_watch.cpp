/*
 * Wraps a QSocketNotifier whose signal runs the callback on the event loop; destroying the watch
 * destroys the notifier and so ends the calls.
 */
#include "toolkit/qt/descriptor_watch.hpp"

#include <utility>

#include <QSocketNotifier>

namespace toolkit {

struct DescriptorWatch::Notifier {
  explicit Notifier(int fd) : socket(fd, QSocketNotifier::Read) {}
  QSocketNotifier socket;
};

DescriptorWatch::DescriptorWatch(App& app, int fd, std::function<void()> on_readable)
    : notifier_(std::make_unique<Notifier>(fd)) {
  // The lambda holds app by reference, so the App must outlive the watch.
  QObject::connect(&notifier_->socket, &QSocketNotifier::activated,
                   [&app, on_readable = std::move(on_readable)] { app.guard(on_readable); });
}

DescriptorWatch::~DescriptorWatch() = default;

}  // namespace toolkit
