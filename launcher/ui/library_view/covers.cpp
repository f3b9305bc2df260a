#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <span>

#include <boost/asio/this_coro.hpp>

#include "launcher/ui/library_view/format.hpp"
#include "launcher/ui/library_view/library_view.hpp"
#include "launcher/ui/style.hpp"
#include "platform/runtime/async_lock.hpp"
#include "platform/runtime/blocking.hpp"
#include "toolkit/executor.hpp"

namespace orvane_launcher::ui {

using namespace toolkit;
using CoverImage = std::optional<std::shared_ptr<const Image>>;

namespace {

ImageDecoder::Format decoder_format(launcher_core::ImageType type) {
  switch (type) {
    case launcher_core::ImageType::Jpeg:
      return ImageDecoder::Format::jpeg;
    case launcher_core::ImageType::Png:
      return ImageDecoder::Format::png;
    case launcher_core::ImageType::Webp:
      return ImageDecoder::Format::webp;
  }
  return ImageDecoder::Format::jpeg;
}

// On the runtime: the bytes, then their decode on the blocking pool, so a large cover never
// holds up the UI thread. Bytes that do not decode count as a failed load.
Task<CoverImage> load_and_decode_one(std::shared_ptr<library::Library> library, std::string sha256,
                                     std::shared_ptr<const ImageDecoder> decoder, Size device,
                                     std::shared_ptr<platform::runtime::AsyncLock> decoding) {
  std::optional<library::LoadedCover> loaded = co_await library::Library::load_cover(std::move(library), sha256);
  if (!loaded || !loaded->bytes || !decoder) co_return std::nullopt;
  // Named before the co_await: g++ 12 destroys a lambda written inside a co_await
  // expression twice, which freed the decoder under the pool thread.
  auto decode = [bytes = loaded->bytes, format = decoder_format(loaded->type), decoder, device]() -> CoverImage {
    auto image = decoder->decode(std::span<const std::uint8_t>(*bytes), format, device);
    if (!image) return std::nullopt;
    return *image;
  };
  // One decode at a time: a full-size decode is transient but large, and two hundred of them
  // at once on as many pool threads left their memory behind in as many heaps.
  auto held = co_await decoding->lock();
  auto decoded = co_await platform::runtime::spawn_blocking(std::move(decode));
  if (!decoded) co_return std::nullopt;
  co_return std::move(*decoded);
}

// Ends one cover's load and decode; the last of those running asks glibc to hand back
// what they freed. A window's first covers come as hundreds of loads and decodes at once,
// spread over the pool threads' arenas, whose freed pages stay resident unless trimmed.
class LoadRunning {
 public:
  LoadRunning(std::shared_ptr<std::atomic<int>> running, platform::runtime::Executor executor)
      : running_(std::move(running)), executor_(std::move(executor)) {}
  LoadRunning(const LoadRunning&) = delete;
  LoadRunning& operator=(const LoadRunning&) = delete;
  ~LoadRunning() {
    if (running_->fetch_sub(1) == 1) platform::runtime::post_blocking(executor_, [] { ::malloc_trim(0); });
  }

 private:
  std::shared_ptr<std::atomic<int>> running_;
  platform::runtime::Executor executor_;
};

// `running` was counted up for this load by its spawner.
Task<CoverImage> load_and_decode(std::shared_ptr<library::Library> library, std::string sha256,
                                 std::shared_ptr<const ImageDecoder> decoder, Size device,
                                 std::shared_ptr<platform::runtime::AsyncLock> decoding,
                                 std::shared_ptr<std::atomic<int>> running) {
  platform::runtime::Executor executor = co_await boost::asio::this_coro::executor;
  LoadRunning ends(std::move(running), std::move(executor));
  auto loading =
      load_and_decode_one(std::move(library), std::move(sha256), std::move(decoder), device, std::move(decoding));
  co_return co_await std::move(loading);
}

}  // namespace

std::string LibraryView::cover_key(const std::string& sha256, Size device) {
  return sha256 + "@" + std::to_string(static_cast<int>(device.width)) + "x" +
         std::to_string(static_cast<int>(device.height));
}

void LibraryView::forget_undrawn_covers() {
  std::erase_if(covers, [&](const auto& entry) { return entry.second && !covers_drawn.count(entry.first); });
}

Element LibraryView::cover_image(const library::GameView& game, Window& window, float initial_size, Size box_size) {
  std::shared_ptr<const Image> image;
  if (game.cover) {
    const std::string& sha256 = game.cover->sha256;
    // Device pixels as the canvas rounds them.
    const float scale = window.scale_factor();
    const Size device{std::max(1.f, std::ceil(box_size.width * scale)), std::max(1.f, std::ceil(box_size.height * scale))};
    const std::string key = cover_key(sha256, device);
    covers_drawn.insert(key);
    if (auto found = covers.find(key); found != covers.end()) {
      if (found->second) image = *found->second;
    } else {
      covers.emplace(key, std::nullopt);
      covers_loading->fetch_add(1);
      CoverLoad load = runtime.spawn(
          load_and_decode(library, sha256, window.app().image_decoder(), device, cover_decoding, covers_loading),
          "cover " + key);
      auto self = std::static_pointer_cast<LibraryView>(shared_from_this());
      window.app().spawn(store_cover(self, key, std::move(load)), "store cover");
    }
    if (!image) {
      const std::string prefix = sha256 + "@";
      for (auto it = covers.lower_bound(prefix); it != covers.end() && it->first.starts_with(prefix); ++it) {
        if (!it->second) continue;
        image = *it->second;
        covers_drawn.insert(it->first);
        break;
      }
    }
  }

  Element box = div()
                    .relative()
                    .overflow_hidden()
                    .grow(0)
                    .shrink(0)
                    .bg(linear_gradient(135, {palette::kCoverPlaceholderStart, 0}, {palette::kCoverPlaceholderEnd, 1}));
  box.child(div()
                .absolute()
                .inset(px(0))
                .flex()
                .items(Align::center)
                .justify(Justify::center)
                .text_size(initial_size)
                .font_weight(700)
                // Opacity is applied per element, not per group: under a faded card the
                // initial would show through the image, so it goes clear once one is there.
                .text_color(image ? palette::kTransparent : palette::kMutedText)
                .child(initial_letter(game.name)));
  if (image) box.child(toolkit::image(image).absolute().inset(px(0)).size_full());
  return box;
}

Task<void> LibraryView::store_cover(WeakView<LibraryView> view, std::string key, CoverLoad load) {
  auto outcome = co_await load.join();
  if (outcome && *outcome) {
    auto self = view.lock();
    if (!self) co_return;
    self->covers[key] = std::move(*outcome);
    self->notify();
    co_return;
  }
  co_await toolkit::sleep_for(kCoverRetry);
  auto self = view.lock();
  if (!self) co_return;
  self->covers.erase(key);
  self->notify();
}

}  // namespace orvane_launcher::ui
