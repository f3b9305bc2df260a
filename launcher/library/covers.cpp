// Cover images for the window: from memory, the shipped images, the cover cache, or the
// release host. One load per SHA-256 runs at a time: two downloads into one part file,
// with a rename racing a writer, would corrupt the cached cover.
#include <cstdio>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/documents/schema.hpp"
#include "core/base/files.hpp"
#include "launcher/library/library.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/blocking.hpp"

namespace orvane_launcher::library {
namespace {

namespace rt = platform::runtime;

platform::log::Logger logger() { return platform::log::get("orvane_launcher::library"); }

std::optional<LoadedCover> in_memory(const Library& library, const std::string& sha256) {
  auto locked = library.lock();
  if (auto found = locked->covers.find(sha256); found != locked->covers.end()) return found->second;
  return std::nullopt;
}

// The whole file, or none on any error. Only a regular file of at most the size a
// catalog lets a cover have: a FIFO or a huge file there reads as no cached cover.
std::optional<ImageBytes> read_bytes(const std::filesystem::path& path) {
  auto read = launcher_core::read_small_file(path, launcher_core::schema::kCoverSizeMax);
  if (!read) return std::nullopt;
  return std::make_shared<const std::vector<std::uint8_t>>(read->begin(), read->end());
}

rt::Task<std::optional<ImageBytes>> read_cached(std::filesystem::path path) {
  auto read = [path = std::move(path)] { return read_bytes(path); };
  auto bytes = co_await rt::spawn_blocking(std::move(read));
  if (!bytes) co_return std::nullopt;
  co_return std::move(*bytes);
}

// Renames the finished part file into place and reads it back; none when either fails.
rt::Task<std::optional<ImageBytes>> place_download(std::filesystem::path part, std::filesystem::path path) {
  auto place = [part = std::move(part), path = std::move(path)]() -> std::optional<ImageBytes> {
    if (std::rename(part.c_str(), path.c_str()) != 0) return std::nullopt;
    return read_bytes(path);
  };
  auto bytes = co_await rt::spawn_blocking(std::move(place));
  if (!bytes) co_return std::nullopt;
  co_return std::move(*bytes);
}

// The load of one cover the catalog names: its bytes from the first place that has them.
rt::Task<std::optional<LoadedCover>> load_named(std::shared_ptr<Library> self, launcher_core::Cover cover) {
  // A load that just ended may have stored it after the caller looked.
  if (auto loaded = in_memory(*self, cover.sha256)) co_return loaded;

  std::optional<ImageBytes> bytes;
  if (auto shipped = self->shipped_covers().find(cover.sha256); shipped != self->shipped_covers().end()) {
    bytes = shipped->second;  // never written to the cache
  }
  const std::filesystem::path path = self->cache() / "covers" / cover.sha256;
  // The cached file is taken as it is: it was checked when it was downloaded.
  if (!bytes) bytes = co_await read_cached(path);
  if (!bytes) {
    std::filesystem::path part = path;
    part += ".part";
    auto downloaded = co_await self->store()->download_object(cover.sha256, cover.size, part,
                                                              [](std::int64_t) {}, rt::CancellationToken());
    if (!downloaded) {
      logger()->error("cover {}: {}", cover.sha256, downloaded.error().message);
      co_return std::nullopt;
    }
    bytes = co_await place_download(std::move(part), path);
    if (!bytes) co_return std::nullopt;
  }

  LoadedCover loaded{std::move(*bytes), cover.type};
  {
    auto locked = self->lock();
    locked->covers[cover.sha256] = loaded;
  }
  co_return loaded;
}

}  // namespace

// The shared load's body: the load, then its slot is emptied so that the next request
// starts afresh (a failed load is tried again).
rt::Task<std::optional<LoadedCover>> Library::run_cover_load(std::shared_ptr<Library> self,
                                                             launcher_core::Cover cover) {
  // It is spawned under cover_loads_mutex_, and a spawn on a runtime thread starts at once:
  // step off first, so the spawner lets go of the lock before anything here takes a lock.
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  auto loaded = co_await load_named(self, cover);
  {
    std::lock_guard guard(self->cover_loads_mutex_);
    self->cover_loads_.erase(cover.sha256);
  }
  co_return loaded;
}

rt::Task<std::optional<LoadedCover>> Library::load_cover(std::shared_ptr<Library> self, std::string sha256) {
  std::optional<launcher_core::Cover> named;
  {
    auto locked = self->lock();
    if (auto found = locked->covers.find(sha256); found != locked->covers.end()) co_return found->second;
    for (const auto& game : locked->catalog.games) {
      if (game.cover && game.cover->sha256 == sha256) {
        named = game.cover;
        break;
      }
    }
  }
  if (!named) co_return std::nullopt;

  std::optional<CoverLoad> load;
  {
    std::lock_guard guard(self->cover_loads_mutex_);
    auto found = self->cover_loads_.find(sha256);
    if (found == self->cover_loads_.end()) {
      found = self->cover_loads_
                  .emplace(sha256, CoverLoad::spawn(self->runtime(), run_cover_load(self, *named), "cover " + sha256))
                  .first;
    }
    load = found->second;
  }
  auto loaded = co_await load->wait();
  if (!loaded) co_return std::nullopt;
  co_return std::move(*loaded);
}

}  // namespace orvane_launcher::library
