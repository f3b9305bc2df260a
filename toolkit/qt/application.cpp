/*
 * Runs the toolkit on QGuiApplication: native events come in through RasterWindow, which turns
 * them into toolkit events and passes them to its Window, while QtPlatformWindow carries the
 * toolkit's requests back to the same native window. QtPlatform bundles the window, text,
 * clipboard, timer and URL services that App is built on. Lifetimes shape much of the code: Holder
 * must exist before App, and a native window can outlive its toolkit Window, so RasterWindow drops
 * its pointer on close or detach. Callbacks run under a guard because exceptions must not unwind
 * through Qt's event loop, and run() rethrows a recorded failure once the loop has ended.
 */
#include "toolkit/qt/application.hpp"

#include <deque>
#include <map>
#include <mutex>

#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QInputMethod>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QRasterWindow>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include "platform/log/log.hpp"
#include "platform/programming_error.hpp"
#include "toolkit/qt/canvas.hpp"
#include "toolkit/qt/desktop_url.hpp"
#include "toolkit/qt/image.hpp"
#include "toolkit/qt/input.hpp"
#include "toolkit/qt/message_log.hpp"
#include "toolkit/qt/text_system.hpp"
#include "toolkit/qt/url_handler.hpp"

namespace toolkit {
namespace qt {

namespace {

// Posts queued calls into Qt's loop (one wake-up per batch) and sleeps on QTimer.
class QtScheduler final : public UiScheduler {
 public:
  QtScheduler() : receiver_(new QObject) {}
  ~QtScheduler() override {
    shut_down();
    // The timers go before receiver_, which is their QObject parent and would otherwise delete
    // them itself, leaving dangling pointers in timers_.
    for (auto& [id, timer] : timers_) delete timer;
    timers_.clear();
    QObject* receiver = nullptr;
    {
      // Taking receiver_ under the lock makes a later post() see null, so it queues without waking
      // a deleted object.
      std::lock_guard lock(mutex_);
      std::swap(receiver, receiver_);
    }
    delete receiver;
    drop_queued();
  }

  void post(std::function<void()> task) override {
    QObject* receiver = nullptr;
    {
      std::lock_guard lock(mutex_);
      // Only the post that finds the queue empty asks for a wake-up; a later one joins the batch
      // that a pending drain() will take. Three posts in a row thus cost one queued call.
      if (queue_.empty()) receiver = receiver_;
      queue_.push_back(std::move(task));
    }
    // No receiver once the scheduler is going: what is posted then is dropped unrun.
    if (receiver) QMetaObject::invokeMethod(receiver, [this] { drain(); }, Qt::QueuedConnection);
  }

  // Runs on the scheduler's own thread: unlike queue_, timers_ and next_id_ are not covered by
  // mutex_.
  TimerId start_timer(Duration delay, std::function<void()> callback) override {
    const TimerId id = next_id_++;
    auto* timer = new QTimer(receiver_);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, receiver_, [this, id, callback = std::move(callback)] {
      auto it = timers_.find(id);
      if (it == timers_.end()) return;
      // The timer is still emitting its signal and its connection owns the running callback, so
      // deletion has to wait for the loop. The entry is erased before the callback runs, which
      // makes cancelling its own id from inside it a harmless no-op.
      it->second->deleteLater();
      timers_.erase(it);
      run_guarded(callback);
    });
    timers_.emplace(id, timer);
    // Rounded up so that the timer is not set shorter than asked: 1.2 ms becomes 2 ms, where
    // truncation would give 1 ms.
    timer->start(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(delay).count()));
    return id;
  }

  // An id that has fired, was cancelled or never existed is ignored. Stopping first keeps the
  // timer from firing between now and its deferred deletion.
  void cancel_timer(TimerId id) override {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
  }

 private:
  std::deque<std::function<void()>> take_queued() override {
    std::lock_guard lock(mutex_);
    std::deque<std::function<void()>> queued;
    queued.swap(queue_);
    return queued;
  }

  // Swaps the batch out and runs it without the lock, so a task may itself call post(). What it
  // posts finds an empty queue and gets a wake-up of its own, so the loop can handle other events
  // in between.
  void drain() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(queue_);
    }
    for (auto& task : batch) run_guarded(task);
  }

  // Catches around each task rather than around the batch, and hands the exception to
  // task_failed() instead of letting it reach Qt.
  void run_guarded(const std::function<void()>& task) {
    try {
      task();
    } catch (...) {
      task_failed(std::current_exception(), "a UI call");
    }
  }

  // Lives on the thread that made the scheduler, which is therefore where queued calls and timers
  // run. Null once destruction has begun.
  QObject* receiver_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  TimerId next_id_ = 1;
  std::map<TimerId, QTimer*> timers_;
};

class QtClipboard final : public Clipboard {
 public:
  std::optional<std::string> read_text() override {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return to_utf8(data->text());
  }
  void write_text(const std::string& text) override {
    QGuiApplication::clipboard()->setText(to_qstring(text), QClipboard::Clipboard);
  }
};

// The native window: one QRasterWindow, painted with QPainter on every platform (xcb,
// Wayland, offscreen). Every event goes through App::guard.
class RasterWindow final : public QRasterWindow {
 public:
  RasterWindow(toolkit::Window& window, App& app) : window_(&window), app_(app) {
    QObject::connect(this, &QWindow::activeChanged, this, [this] {
      // The pointer is tested before each dispatch, since Qt can still deliver events after the
      // toolkit window has gone.
      if (window_) app_.guard([this] { window_->platform_activation_changed(); });
    });
  }
  void detach() { window_ = nullptr; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!window_) return;
    QPainter painter(this);
    app_.guard([&] {
      // The canvas lives inside the guarded call, so even when painting throws it is destroyed,
      // and flushes its held fills, before painter.end().
      QtCanvas canvas(painter, app_);
      window_->paint(canvas);
      canvas.finish();
    });
    painter.end();
    // Tested again because window_ may have been cleared while the frame was painted. The painter
    // has ended by now, so the frame is complete when the window hears of it.
    if (window_) app_.guard([this] { window_->platform_painted(); });
  }
  void resizeEvent(QResizeEvent*) override {
    if (window_) app_.guard([this] { window_->platform_resized(); });
  }
  // The click count is 1 for a press event and 2 for a double-click event, never higher.
  void mousePressEvent(QMouseEvent* e) override { press(e, 1); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { press(e, 2); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (!window_) return;
    MouseUpEvent up{button_from(e->button()), point(e->position()), modifiers_from(e->modifiers())};
    app_.guard([&] { window_->dispatch_mouse_up(up); });
    e->accept();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!window_) return;
    MouseMoveEvent move{point(e->position()), std::nullopt, modifiers_from(e->modifiers())};
    // Only a held left button counts as a drag; with another button down, pressed stays empty.
    if (e->buttons() & Qt::LeftButton) move.pressed = MouseButton::left;
    app_.guard([&] { window_->dispatch_mouse_move(move); });
    e->accept();
  }
  void wheelEvent(QWheelEvent* e) override {
    if (!window_) return;
    auto wheel = wheel_from(e->position(), e->pixelDelta(), e->angleDelta(), e->modifiers());
    app_.guard([&] { window_->dispatch_wheel(wheel); });
    e->accept();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (!window_) return;
    auto key = key_down_from(*e);
    if (!key) return;
    bool handled = false;
    app_.guard([&] { handled = window_->dispatch_key_down(*key); });
    // Tab is accepted even when nothing handled it. Other unhandled keys are marked ignored, and
    // so is a key whose handler threw before setting handled.
    e->setAccepted(handled || key->keystroke.key == "tab");
  }
  void closeEvent(QCloseEvent* e) override {
    e->accept();
    if (!window_) return;
    toolkit::Window* window = window_;
    // Cleared before the call so that events arriving during the teardown find no window. The
    // lambda takes the local copy for the same reason.
    window_ = nullptr;
    app_.guard([window] { window->platform_closed(); });
  }
  bool event(QEvent* e) override {
    switch (e->type()) {
      case QEvent::InputMethodQuery: {
        auto* q = static_cast<QInputMethodQueryEvent*>(e);
        if (!window_) return QRasterWindow::event(e);
        app_.guard([&] {
          // One query event can ask for several properties, one per bit. The loop tries each bit
          // and ends when the shift pushes the last one out and leaves 0; a mask of 5 answers bits
          // 1 and 4.
          for (unsigned bit = 1; bit; bit <<= 1) {
            if (q->queries() & bit) {
              auto query = static_cast<Qt::InputMethodQuery>(bit);
              q->setValue(query, input_method_query(*window_, query));
            }
          }
        });
        q->accept();
        return true;
      }
      case QEvent::InputMethod: {
        if (!window_) return QRasterWindow::event(e);
        auto* im = static_cast<QInputMethodEvent*>(e);
        app_.guard([&] { apply_input_method_event(*window_, *im); });
        im->accept();
        return true;
      }
      case QEvent::Leave:
        break;
      default:
        break;
    }
    return QRasterWindow::event(e);
  }

 private:
  static Point point(QPointF p) { return {static_cast<float>(p.x()), static_cast<float>(p.y())}; }
  void press(QMouseEvent* e, int count) {
    if (!window_) return;
    MouseDownEvent down{button_from(e->button()), point(e->position()), modifiers_from(e->modifiers()), count};
    app_.guard([&] { window_->dispatch_mouse_down(down); });
    e->accept();
  }

  toolkit::Window* window_;
  App& app_;
};

class QtPlatformWindow final : public PlatformWindow {
 public:
  QtPlatformWindow(Window& window, App& app, const WindowOptions& options) : window_(new RasterWindow(window, app)) {
    window_->setFlags(Qt::Window);
    // Sizes and positions are cut to whole units here and below: a width of 800.9 becomes 800.
    window_->setMinimumSize(QSize(static_cast<int>(options.minimum_size.width), static_cast<int>(options.minimum_size.height)));
    window_->setGeometry(QRect(static_cast<int>(options.bounds.x), static_cast<int>(options.bounds.y),
                               static_cast<int>(options.bounds.width), static_cast<int>(options.bounds.height)));
    window_->setTitle(to_qstring(options.title));
  }
  ~QtPlatformWindow() override {
    if (window_) {
      // Detaching comes first because hiding can cause further events. Deletion is deferred
      // because this destructor may be running inside one of the native window's own handlers.
      window_->detach();
      window_->hide();
      window_->deleteLater();
    }
  }

  void show(bool focus) override {
    window_->showNormal();
    if (focus) window_->requestActivate();
  }
  void set_title(const std::string& title) override { window_->setTitle(to_qstring(title)); }
  Rect bounds() const override {
    const QRect g = window_->geometry();
    return {static_cast<float>(g.x()), static_cast<float>(g.y()), static_cast<float>(g.width()), static_cast<float>(g.height())};
  }
  Size minimum_size() const override {
    return {static_cast<float>(window_->minimumWidth()), static_cast<float>(window_->minimumHeight())};
  }
  bool is_active() const override { return window_->isActive(); }
  bool is_minimized() const override { return window_->windowStates().testFlag(Qt::WindowMinimized); }
  void activate() override {
    // raise() alone would not bring back a minimized window, so it is restored first.
    if (is_minimized()) window_->showNormal();
    window_->raise();
    window_->requestActivate();
  }
  void minimize() override { window_->showMinimized(); }
  void close() override { window_->close(); }
  void request_redraw() override { window_->update(); }
  void set_cursor(Cursor cursor) override {
    // Skips repeated requests. This relies on cursor_ starting as arrow, which matches a new
    // window with no cursor set.
    if (cursor == cursor_) return;
    cursor_ = cursor;
    switch (cursor) {
      case Cursor::pointing_hand: window_->setCursor(Qt::PointingHandCursor); break;
      case Cursor::ibeam: window_->setCursor(Qt::IBeamCursor); break;
      default: window_->unsetCursor(); break;
    }
  }
  void input_handler_changed() override {
    // The input method is one object for the whole application, so a window without focus must
    // leave it alone, or it would disturb the text being composed in another. The commit and reset
    // below keep the same rule.
    if (QGuiApplication::focusWindow() == window_) QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
  }
  void commit_input_method() override {
    if (QGuiApplication::focusWindow() == window_) QGuiApplication::inputMethod()->commit();
  }
  void reset_input_method() override {
    if (QGuiApplication::focusWindow() == window_) QGuiApplication::inputMethod()->reset();
  }
  float scale_factor() const override { return static_cast<float>(window_->devicePixelRatio()); }

  RasterWindow* raster() const { return window_; }

 private:
  // Becomes null by itself if the native window is deleted first, which the destructor checks for.
  QPointer<RasterWindow> window_;
  Cursor cursor_ = Cursor::arrow;
};

class QtPlatform final : public Platform {
 public:
  explicit QtPlatform(App*& app) : app_(app) {}

  tl::expected<std::unique_ptr<PlatformWindow>, std::string> open_window(Window& window,
                                                                         const WindowOptions& options) override {
    // Reported as an error the caller can handle. Past this point app_ is dereferenced, so windows
    // can be opened only after Application has set it.
    if (!QGuiApplication::primaryScreen()) return tl::unexpected(std::string("no screen to open a window on"));
    return std::make_unique<QtPlatformWindow>(window, *app_, options);
  }
  TextSystem& text_system() override { return text_; }
  UiScheduler& scheduler() override { return scheduler_; }
  Clipboard& clipboard() override { return clipboard_; }
  std::shared_ptr<const ImageDecoder> image_decoder() override { return decoder_; }
  Rect primary_display() const override {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {0, 0, 1280, 1024};
    // The available area leaves out space that the desktop reserves, such as panels. With no
    // screen, the fixed size above stands in so that callers still get a usable rectangle.
    const QRect g = screen->availableGeometry();
    return {static_cast<float>(g.x()), static_cast<float>(g.y()), static_cast<float>(g.width()), static_cast<float>(g.height())};
  }
  // Queued because quit() has no effect before exec() has started; this way an early request is
  // still carried out once the loop runs.
  void quit() override { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); }
  void activate(bool) override {
    if (!app_ || app_->windows().empty()) return;
    app_->windows().back()->activate();
  }
  tl::expected<void, std::string> open_url(const std::string& url) override {
    // An address that desktop_url() refuses is returned as an error and does not reach the
    // handler.
    auto address = desktop_url(url);
    if (!address) return tl::unexpected(std::move(address.error()));
    return url_handler_.open(*address);
  }

 private:
  // A reference to Holder's pointer, not a copy of it: the platform is built before the App exists
  // and sees the pointer change when Application sets or clears it.
  App*& app_;
  QtTextSystem text_;
  QtScheduler scheduler_;
  QtClipboard clipboard_;
  std::shared_ptr<const QtImageDecoder> decoder_ = std::make_shared<QtImageDecoder>();
  UrlHandler url_handler_;
};

}  // namespace

// Member order matters. Members are built from top to bottom and destroyed in reverse, so the
// platform's Qt objects live entirely within the life of gui, and app is initialized before
// platform binds to it.
struct Holder {
  Holder(int& argc, char** argv, const ApplicationInfo& info) : gui(argc, argv), platform(app) {
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setApplicationName(to_qstring(info.app_id));
    QGuiApplication::setDesktopFileName(to_qstring(info.app_id));
    if (!info.display_name.empty()) QGuiApplication::setApplicationDisplayName(to_qstring(info.display_name));
  }
  // Qt speaks while the application object is made (its platform plugin) and ended.
  QtMessageLog messages;
  // QGuiApplication keeps using argc and argv, so both must stay valid for as long as it lives.
  QGuiApplication gui;
  App* app = nullptr;
  QtPlatform platform;
};

namespace detail {
HolderBase::HolderBase(int& argc, char** argv, const ApplicationInfo& info)
    : holder(std::make_unique<Holder>(argc, argv, info)) {}
// Defined here because unique_ptr needs the complete Holder type to delete it.
HolderBase::~HolderBase() = default;
Platform& HolderBase::platform() { return holder->platform; }
}  // namespace detail

}  // namespace qt

Application::Application(int& argc, char** argv, const ApplicationInfo& info)
    : qt::detail::HolderBase(argc, argv, info), App(qt::detail::HolderBase::platform()) {
  // Set only now that the App base is fully built; until this line the platform sees a null app.
  holder->app = this;
  QObject::connect(&holder->gui, &QCoreApplication::aboutToQuit, &holder->gui, [this] { run_quit_hooks(); });
}

Application::~Application() {
  // Loops over a copy, since closing a window may change the list that windows() returns.
  for (auto& window : std::vector(windows())) window->platform_closed();
  // The closed windows' QRasterWindows were handed to deleteLater: delete them now, while
  // QGuiApplication still exists.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The App base is destroyed after this body and Holder after that, so a late activate() finds
  // null instead of a half-destroyed App.
  holder->app = nullptr;
}

int Application::run(const std::function<void(App&)>& start) {
  // A zero timer fires once exec() is processing events, so start runs inside the loop and can
  // rely on it. The callback is copied into the lambda.
  QTimer::singleShot(0, &holder->gui, [this, start] { guard([&] { start(*this); }); });
  const int code = QGuiApplication::exec();
  // A failure takes precedence over the exit code and is thrown here, outside Qt's frames.
  if (failure()) std::rethrow_exception(failure());
  return code;
}

bool Application::process_until(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the clock, so one that already holds succeeds even with a
  // timeout of 0. The limit is checked only between rounds of events, so a slow callback can
  // overrun it.
  while (!done()) {
    if (timer.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace toolkit
