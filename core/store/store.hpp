#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/documents/catalog.hpp"
#include "core/store/content_range.hpp"
#include "core/base/hash.hpp"
#include "core/base/install_error.hpp"
#include "core/base/io_error.hpp"
#include "core/documents/release.hpp"
#include "core/trust/signing.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/cancellation.hpp"
#include "platform/runtime/task.hpp"
#include "platform/url/url.hpp"

// The release-host client: signed documents and content-addressed files.
//
//   auto store = store::Store::create(executor, RELEASE_HOST, keys::trusted_keys(), user_agent);
//   if (!store) throw platform::ProgrammingError("a release host URL");
//   auto release = co_await (*store)->fetch_release("ember-tide", "stable", Platform::LinuxX64);
//   auto done = co_await (*store)->download_object(file.sha256, file.size, part, on_delta, token);
namespace launcher_core::store {

// How long the store waits. Production keeps the defaults; tests shorten them.
struct Timeouts {
  // One whole document fetch: request, head and body.
  std::chrono::milliseconds document = std::chrono::seconds(30);
  // A download's wait for the answer head (connection and TLS included).
  std::chrono::milliseconds response = std::chrono::seconds(30);
  // A download's wait for each body chunk, started afresh for every chunk.
  std::chrono::milliseconds chunk = std::chrono::seconds(30);
};

// The largest document body accepted, declared or counted.
inline constexpr std::uint64_t kDocumentLimit = 32 * 1024 * 1024;

// What only tests change.
struct StoreOptions {
  Timeouts timeouts{};
  // One more CA to trust besides the system's store.
  std::optional<std::filesystem::path> extra_ca_file{};
};

// The one HTTP client of the store: the user agent, a 30 s connect time-out and
// no overall request time-out. A client that cannot be built throws the
// programming error "the HTTP client builds".
platform::http::Client http_client(const platform::runtime::Executor& executor, std::string_view user_agent,
                                   const std::optional<std::filesystem::path>& extra_ca_file = std::nullopt);

// A signed byte delta of a download's progress; called on the downloading task, in order.
using ProgressDelta = std::function<void(std::int64_t)>;

class Store : public std::enable_shared_from_this<Store> {
 public:
  using DocumentResult = tl::expected<std::optional<std::string>, InstallError>;
  using ReleaseResult = tl::expected<std::optional<Release>, InstallError>;
  // A catalog opened from the body, and the body's bytes as they came.
  struct FetchedCatalog {
    Catalog catalog;
    std::string bytes;
  };
  using CatalogResult = tl::expected<std::optional<FetchedCatalog>, InstallError>;
  using DownloadResult = tl::expected<void, InstallError>;

  // `root` is the release host's absolute root address; its path gets a trailing
  // "/" so the resources below stay under it. The error reads "{root}: {why}".
  // The client's connection pool runs on `executor`.
  static tl::expected<std::shared_ptr<Store>, std::string> create(const platform::runtime::Executor& executor,
                                                                  std::string_view root,
                                                                  std::vector<signing::TrustedKey> trusted_keys,
                                                                  std::string_view user_agent,
                                                                  StoreOptions options = {});

  const platform::url::Url& root() const { return root_; }
  // Where the client's connection pool runs: work that mostly waits on its downloads
  // runs there too, with no hand-off between threads for each step.
  platform::runtime::Executor executor() const { return client_.executor(); }
  const std::vector<signing::TrustedKey>& trusted_keys() const { return trusted_keys_; }

  // The resources of the release host. Arguments are inserted as they stand;
  // resolution percent-encodes what needs it.
  platform::url::Url catalog_url() const;
  platform::url::Url release_url(std::string_view game, std::string_view channel, Platform platform) const;
  // `sha256` has at least two bytes (callers pass validated 64-digit digests).
  platform::url::Url object_url(std::string_view sha256) const;

  // The document's text (invalid UTF-8 replaced by U+FFFD), nothing on a 404, or
  // an error naming the host. One deadline covers the whole fetch.
  platform::runtime::Task<DocumentResult> fetch_document(platform::url::Url url) const;

  // The release at release_url, opened against the trusted keys, read, checked by
  // the release rules and matched to the request; nothing when there is none.
  platform::runtime::Task<ReleaseResult> fetch_release(std::string game, std::string channel,
                                                       Platform platform) const;

  // The signed catalog at catalog_url, opened with Catalog::open_signed and the trusted
  // keys; nothing when there is none (404).
  platform::runtime::Task<CatalogResult> fetch_catalog() const;

  // Fills `part_file` (whose folder exists) with the object of that digest and
  // size, resuming from what it already holds. Succeeds only when the file holds
  // exactly `size` bytes with that SHA-256; a file that does not is removed.
  // Every other failure leaves what was received, for the next attempt to resume.
  // A part file with another name (a placed copy of an earlier download may be one) is
  // never resumed, written or taken: it is unlinked and the download starts from zero.
  platform::runtime::Task<DownloadResult> download_object(std::string sha256, std::uint64_t size,
                                                          std::filesystem::path part_file, ProgressDelta progress,
                                                          platform::runtime::CancellationToken cancel) const;

  // Where a downloaded file goes once it has proved whole.
  struct Placement {
    std::filesystem::path target;
    mode_t mode = 0644;
  };
  // The download's outcome and, when it succeeded, the move's.
  using PlacedResult = tl::expected<tl::expected<void, IoError>, InstallError>;

  // What the caller knows of the part file before a download.
  enum class PartFile : std::uint8_t {
    AsFound,  // whatever is there is measured and resumed from
    Absent,   // there is none, and nothing else makes one: the request goes out at once
  };

  // As download_object; then the verified part file gets a second name at the target
  // (hard link; a rename where the file system cannot link) and the mode, in the pool
  // step that wrote its last bytes where there is one. The part file stays beside the
  // placed copy, for a later job to take should this one not end with it installed;
  // the caller lets go of it. A failed move leaves the part file, a failed mode change
  // the target.
  platform::runtime::Task<PlacedResult> download_and_place(std::string sha256, std::uint64_t size,
                                                           std::filesystem::path part_file, Placement placement,
                                                           ProgressDelta progress,
                                                           platform::runtime::CancellationToken cancel,
                                                           PartFile part = PartFile::AsFound) const;

 private:
  Store(platform::url::Url root, std::vector<signing::TrustedKey> trusted_keys, platform::http::Client client,
        Timeouts timeouts);

  platform::url::Url resolve(const std::string& relative) const;
  platform::runtime::Task<PlacedResult> download(std::string sha256, std::uint64_t size,
                                                 std::filesystem::path part_file,
                                                 std::optional<Placement> placement, ProgressDelta progress,
                                                 platform::runtime::CancellationToken cancel, PartFile part) const;

  platform::url::Url root_;
  std::vector<signing::TrustedKey> trusted_keys_;
  platform::http::Client client_;
  Timeouts timeouts_;
};

// Logs "{url}: {error}" at warn level and gives "The download from {host} stopped".
InstallError download_stopped(const platform::url::Url& url, std::string_view host, std::string_view error);

}  // namespace launcher_core::store
