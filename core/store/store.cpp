#include "core/store/store.hpp"

#include <utility>

#include "core/base/files.hpp"
#include "core/base/on_pool.hpp"
#include "core/store/part_file.hpp"
#include "core/store/part_writer.hpp"
#include "core/documents/schema.hpp"
#include "core/trust/signed_catalog.hpp"
#include "platform/log/log.hpp"
#include "platform/programming_error.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/time.hpp"
#include "platform/unicode/unicode.hpp"

// Coroutines here never pass arguments inside a co_await expression: g++ 12
// destroys such temporaries twice. Each task is made first, then awaited.
namespace launcher_core::store {
namespace {

namespace http = platform::http;
namespace rt = platform::runtime;
using platform::url::Url;

constexpr std::string_view kLogTarget = "launcher_core::store";
constexpr std::string_view kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

InstallError corrupt_download() {
  return {"A downloaded game file did not match its release", InstallErrorKind::Corrupt};
}

std::string host_of(const Url& url) { return url.host().value_or(std::string()); }

// ---- Documents.

rt::Task<Store::DocumentResult> fetch_within_deadline(http::Client client, std::string address, std::string host) {
  const auto unreachable = [&](std::string message) {
    return tl::unexpected(InstallError{std::move(message), InstallErrorKind::Unreachable});
  };
  const auto too_large = [&] {
    return tl::unexpected(InstallError{address + " is too large", InstallErrorKind::Invalid});
  };

  auto sending = client.send(http::Request(address));
  auto response = co_await std::move(sending);
  if (!response) {
    // A wait cut off by the deadline is reported by the caller, unlogged.
    if (response.error().kind != http::ErrorKind::Cancelled)
      platform::log::get(kLogTarget)->warn("{}: {}", address, response.error().message);
    co_return unreachable("Could not reach " + host);
  }
  const int status = response->status();
  if (status == 404) co_return std::optional<std::string>();
  if (status < 200 || status > 299) co_return unreachable(host + " answered " + std::to_string(status));
  const auto declared = response->content_length();
  if (declared && *declared > kDocumentLimit) co_return too_large();

  std::string body;
  for (;;) {
    auto chunk = co_await response->next_chunk();
    if (!chunk) {
      if (chunk.error().kind != http::ErrorKind::Cancelled)
        platform::log::get(kLogTarget)->warn("{}: {}", address, chunk.error().message);
      co_return unreachable("Could not read from " + host);
    }
    if (!*chunk) break;
    if (body.size() + (*chunk)->size() > kDocumentLimit) co_return too_large();
    body += **chunk;
  }
  co_return platform::unicode::to_well_formed_utf8(body);
}

}  // namespace

// ---- Construction and addresses.

http::Client http_client(const rt::Executor& executor, std::string_view user_agent,
                         const std::optional<std::filesystem::path>& extra_ca_file) {
  http::ClientOptions options;
  options.user_agent = std::string(user_agent);
  options.connect_timeout = std::chrono::seconds(30);
  options.extra_ca_file = extra_ca_file;
  auto client = http::Client::create(executor, std::move(options));
  if (!client) throw platform::ProgrammingError("the HTTP client builds");
  return std::move(*client);
}

Store::Store(Url root, std::vector<signing::TrustedKey> trusted_keys, http::Client client, Timeouts timeouts)
    : root_(std::move(root)),
      trusted_keys_(std::move(trusted_keys)),
      client_(std::move(client)),
      timeouts_(timeouts) {}

tl::expected<std::shared_ptr<Store>, std::string> Store::create(const rt::Executor& executor, std::string_view root,
                                                                std::vector<signing::TrustedKey> trusted_keys,
                                                                std::string_view user_agent, StoreOptions options) {
  auto parsed = Url::parse(root);
  if (!parsed) return tl::unexpected(std::string(root) + ": " + parsed.error().message);
  // Without it "games/..." would replace the root path's last segment.
  parsed->add_trailing_slash_to_path();
  auto client = http_client(executor, user_agent, options.extra_ca_file);
  return std::shared_ptr<Store>(
      new Store(std::move(*parsed), std::move(trusted_keys), std::move(client), options.timeouts));
}

Url Store::resolve(const std::string& relative) const {
  auto url = Url::parse(relative, root_);
  if (!url) throw platform::ProgrammingError("a release host path joins its root");
  return std::move(*url);
}

Url Store::catalog_url() const { return resolve("catalog.json"); }

Url Store::release_url(std::string_view game, std::string_view channel, Platform platform) const {
  std::string relative = "games/";
  relative += game;
  relative += '/';
  relative += channel;
  relative += '/';
  relative += platform_name(platform);
  relative += ".json";
  return resolve(relative);
}

Url Store::object_url(std::string_view sha256) const {
  platform::expect(sha256.size() >= 2, "an object address has a SHA-256");
  std::string relative = "objects/";
  relative += sha256.substr(0, 2);
  relative += '/';
  relative += sha256;
  return resolve(relative);
}

// ---- Documents.

rt::Task<Store::DocumentResult> Store::fetch_document(Url url) const {
  const auto self = shared_from_this();
  std::string host = host_of(url);
  std::string address = url.href();
  auto fetching = rt::with_timeout(timeouts_.document, fetch_within_deadline(client_, address, host));
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return tl::unexpected(InstallError{host + " took too long to answer", InstallErrorKind::Unreachable});
  co_return std::move(*fetched);
}

rt::Task<Store::ReleaseResult> Store::fetch_release(std::string game, std::string channel, Platform platform) const {
  const auto self = shared_from_this();
  auto fetching = fetch_document(release_url(game, channel, platform));
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return tl::unexpected(std::move(fetched.error()));
  if (!*fetched) co_return std::optional<Release>();

  auto payload = signing::open_envelope(**fetched, trusted_keys_);
  if (!payload) co_return tl::unexpected(std::move(payload.error()));
  auto release = read_release_document(*payload);
  if (!release) co_return tl::unexpected(not_understood("release", release.error().text()));
  if (auto rules = schema::validate_release(*release); !rules) co_return tl::unexpected(not_understood("release", rules.error()));
  if (release->game != game || release->channel != channel || release->platform != platform) {
    co_return tl::unexpected(InstallError{"The release at " + game + "/" + channel + "/" +
                                              std::string(platform_name(platform)) + " is signed for somewhere else",
                                          InstallErrorKind::Invalid});
  }
  co_return std::optional<Release>(std::move(*release));
}

rt::Task<Store::CatalogResult> Store::fetch_catalog() const {
  const auto self = shared_from_this();
  auto fetching = fetch_document(catalog_url());
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return tl::unexpected(std::move(fetched.error()));
  if (!*fetched) co_return std::optional<FetchedCatalog>();
  auto catalog = Catalog::open_signed(trusted_keys_, **fetched);
  if (!catalog) co_return tl::unexpected(std::move(catalog.error()));
  co_return std::optional<FetchedCatalog>(FetchedCatalog{std::move(*catalog), std::move(**fetched)});
}

// ---- Downloads.

InstallError download_stopped(const Url& url, std::string_view host, std::string_view error) {
  platform::log::get(kLogTarget)->warn("{}: {}", url.href(), error);
  return {"The download from " + std::string(host) + " stopped", InstallErrorKind::Unreachable};
}

rt::Task<Store::DownloadResult> Store::download_object(std::string sha256, std::uint64_t size,
                                                       std::filesystem::path part_file, ProgressDelta progress,
                                                       rt::CancellationToken cancel) const {
  auto downloading = download(std::move(sha256), size, std::move(part_file), std::nullopt, std::move(progress),
                              std::move(cancel), PartFile::AsFound);
  auto downloaded = co_await std::move(downloading);
  if (!downloaded) co_return tl::unexpected(std::move(downloaded.error()));
  co_return DownloadResult{};
}

rt::Task<Store::PlacedResult> Store::download_and_place(std::string sha256, std::uint64_t size,
                                                        std::filesystem::path part_file, Placement placement,
                                                        ProgressDelta progress, rt::CancellationToken cancel,
                                                        PartFile part) const {
  auto downloading = download(std::move(sha256), size, std::move(part_file), std::move(placement),
                              std::move(progress), std::move(cancel), part);
  co_return co_await std::move(downloading);
}

namespace {

// A refused answer leaves the part file as it was: one the open made goes again.
rt::Task<InstallError> refused(bool created, std::filesystem::path part_file, InstallError error) {
  if (created) {
    auto removing = on_pool<void>([part_file] { return remove_file(part_file, IfMissing::error); });
    co_await std::move(removing);
  }
  co_return error;
}

using PlacedEarly = std::shared_ptr<std::optional<tl::expected<void, IoError>>>;

// Moves the verified part file into place, unless the step that wrote its last bytes did.
rt::Task<Store::PlacedResult> place_verified(std::filesystem::path part_file, std::optional<Store::Placement> placement,
                                             PlacedEarly early) {
  if (!placement) co_return Store::PlacedResult{};
  if (*early) co_return std::move(**early);
  auto placing = on_pool<void>(
      [part_file, place = *placement] { return place_file(part_file, place.target, place.mode); });
  co_return co_await std::move(placing);
}

// Writes and reports a chunk held back as completing the file, as on its arrival.
rt::Task<tl::expected<void, IoError>> write_completing(PartWriter& writer, std::optional<std::string>& completing,
                                                       const ProgressDelta& progress) {
  if (!completing) co_return tl::expected<void, IoError>{};
  const auto length = static_cast<std::int64_t>(completing->size());
  std::string chunk = std::move(*completing);
  completing.reset();
  auto writing = writer.write(std::move(chunk));
  if (auto written = co_await std::move(writing); !written) co_return written;
  auto flushing = writer.flush();
  if (auto flushed = co_await std::move(flushing); !flushed) co_return flushed;
  if (progress) progress(length);
  co_return tl::expected<void, IoError>{};
}

// One call of Store::download: what it was asked for, and what it has found so far.
struct ObjectDownload {
  const http::Client& client;
  Timeouts timeouts;
  std::string sha256;
  std::uint64_t size = 0;
  std::filesystem::path part_file;
  std::optional<Store::Placement> placement;
  ProgressDelta progress;
  rt::CancellationToken cancel;
  // No part file to find, and nothing else makes one: the first write makes it.
  bool from_nothing = false;

  // Bytes of the part file that count as received, and the running digest of them.
  std::uint64_t held = 0;
  hash::Sha256 state{};
  // The part file's length, when the step that wrote its last bytes measured it.
  std::optional<std::uint64_t> measured_at_end{};
  // Set on the pool by the step that wrote the last bytes, when it moved the file.
  PlacedEarly placed_early = std::make_shared<std::optional<tl::expected<void, IoError>>>();

  void report(std::int64_t delta) const {
    if (progress) progress(delta);
  }
};

// An empty object needs no request: an empty part file, once the digest is the empty input's.
rt::Task<Store::PlacedResult> download_empty(ObjectDownload& download) {
  if (download.sha256 != kEmptySha256)
    co_return tl::unexpected(InstallError{"An empty file cannot have that hash", InstallErrorKind::Corrupt});
  auto writing = on_pool<void>([part_file = download.part_file] { return write_empty_file(part_file); });
  auto written = co_await std::move(writing);
  if (!written) co_return tl::unexpected(InstallError::disk(written.error()));
  auto placing = place_verified(download.part_file, download.placement, download.placed_early);
  co_return co_await std::move(placing);
}

// What an earlier attempt left counts as received, and is reported; the part file is
// opened in the same step, and only changed once the answer has been judged. With no
// part file to find, nothing is done before the request.
rt::Task<tl::expected<Prepared, InstallError>> find_held(ObjectDownload& download) {
  tl::expected<Prepared, IoError> prepared{Prepared{}};
  if (!download.from_nothing) {
    auto preparing = on_pool<Prepared>(
        [part_file = download.part_file, size = download.size] { return prepare_part(part_file, size); });
    prepared = co_await std::move(preparing);
    if (!prepared) co_return tl::unexpected(InstallError::disk(prepared.error()));
  }
  download.held = prepared->held;
  download.state = std::move(prepared->state);
  if (download.held > 0) download.report(static_cast<std::int64_t>(download.held));
  co_return std::move(*prepared);
}

// Asks for the bytes the part file lacks: the whole object, or what follows the held bytes.
rt::Task<tl::expected<http::Response, InstallError>> request_rest(const ObjectDownload& download, const Url& url,
                                                                  const std::string& host, bool created) {
  http::Request request(url.href());
  if (download.held > 0)
    request.headers.push_back(http::Header{"Range", "bytes=" + std::to_string(download.held) + "-"});
  // The client watches the limit and the token itself: no timer and no token wait per request.
  auto sending = download.client.send(std::move(request), download.timeouts.response, download.cancel);
  auto answered = co_await std::move(sending);
  if (answered) co_return std::move(*answered);
  InstallError error = answered.error().kind == http::ErrorKind::Cancelled
                           ? InstallError::cancelled()
                           : download_stopped(url, host, answered.error().message);
  auto refusing = refused(created, download.part_file, std::move(error));
  InstallError refusal = co_await std::move(refusing);
  co_return tl::unexpected(std::move(refusal));
}

// Whether the answer starts the whole file over (a server that ignored the range)
// rather than resuming after the held bytes; an answer that does neither is refused.
tl::expected<bool, InstallError> starts_over(const http::Response& response, std::uint64_t held,
                                             const std::string& host) {
  const int status = response.status();
  if (status == 206 && held > 0) {
    if (content_range_start(response.header("Content-Range")) != held)
      return tl::unexpected(InstallError{host + " sent the wrong part of a file", InstallErrorKind::Unreachable});
    return false;
  }
  if (status == 200) return held > 0;
  return tl::unexpected(
      InstallError{host + " answered " + std::to_string(status) + " for a game file", InstallErrorKind::Unreachable});
}

// The part file opened before the request, emptied first when the answer starts over.
rt::Task<tl::expected<std::unique_ptr<FileDescriptor>, InstallError>> open_part(Prepared& prepared,
                                                                                 bool start_over) {
  if (!prepared.file) co_return tl::unexpected(InstallError::disk(prepared.file.error()));
  std::unique_ptr<FileDescriptor> file = std::move(*prepared.file);
  if (!start_over) co_return std::move(file);
  auto truncating = on_pool<std::unique_ptr<FileDescriptor>>(
      [file = std::move(file)]() mutable -> tl::expected<std::unique_ptr<FileDescriptor>, IoError> {
        if (auto emptied = truncate_file(file->get()); !emptied) return tl::unexpected(std::move(emptied.error()));
        return std::move(file);
      });
  auto truncated = co_await std::move(truncating);
  if (!truncated) co_return tl::unexpected(InstallError::disk(truncated.error()));
  co_return std::move(*truncated);
}

// Before leaving the body early: the chunk held back is written and reported as on its
// arrival, and the write in flight is waited for, so the file holds what it will hold
// once the download has returned.
rt::Task<tl::expected<void, InstallError>> stop_writing(PartWriter& writer, std::optional<std::string>& completing,
                                                        const ProgressDelta& progress) {
  auto writing = write_completing(writer, completing, progress);
  if (auto written = co_await std::move(writing); !written) co_return tl::unexpected(InstallError::disk(written.error()));
  co_await writer.flush();
  co_return tl::expected<void, InstallError>{};
}

// Writes the chunk that completes the file; the same pool step verifies the file (the
// length and the digest of every byte written) and moves it into place.
rt::Task<tl::expected<void, InstallError>> write_and_place_last(ObjectDownload& download, PartWriter& writer,
                                                                std::string last) {
  const std::uint64_t length = last.size();
  PartWriter::Finish finish = [part_file = download.part_file, size = download.size, sha256 = download.sha256,
                               place = *download.placement, placed_early = download.placed_early](
                                  const hash::Sha256& written) -> tl::expected<std::uint64_t, IoError> {
    auto measured = file_length(part_file);
    if (measured && *measured == size && written.copy().finish_hex() == sha256)
      *placed_early = place_file(part_file, place.target, place.mode);
    return measured;
  };
  auto finishing = writer.write_last(std::move(last), std::move(finish));
  auto finished = co_await std::move(finishing);
  if (!finished) co_return tl::unexpected(InstallError::disk(finished.error()));
  download.measured_at_end = *finished;
  download.report(static_cast<std::int64_t>(length));
  co_return tl::expected<void, InstallError>{};
}

// Reads the body chunk by chunk into the part file until it ends, each chunk hashed,
// written and reported; stops on the token, on a chunk that fails or comes too late,
// and before a chunk that would make the file larger than the object.
rt::Task<tl::expected<void, InstallError>> receive_body(ObjectDownload& download, http::Response& response,
                                                        PartWriter& writer, const Url& url, const std::string& host) {
  const std::uint64_t size = download.size;
  std::uint64_t total = download.held;
  // When placing, the chunk that completes the file waits for the body's end, so
  // one step writes it, verifies the file and moves it. On any other way out it is
  // written and reported as it would have been on arrival.
  std::optional<std::string> completing;
  // The token ends the chunk waits through one hook, and each wait carries its own
  // limit: no timer race and no token wait per chunk.
  response.stop_on(download.cancel);
  for (;;) {
    if (download.cancel.is_cancelled()) {
      auto stopping = stop_writing(writer, completing, download.progress);
      if (auto stopped = co_await std::move(stopping); !stopped) co_return stopped;
      co_return tl::unexpected(InstallError::cancelled());
    }
    auto waiting = response.next_chunk(writer.take_spent(), download.timeouts.chunk);
    auto arrived = co_await std::move(waiting);
    if (!arrived) {
      auto stopping = stop_writing(writer, completing, download.progress);
      if (auto stopped = co_await std::move(stopping); !stopped) co_return stopped;
      if (arrived.error().kind == http::ErrorKind::Cancelled) co_return tl::unexpected(InstallError::cancelled());
      co_return tl::unexpected(download_stopped(url, host, arrived.error().message));
    }
    std::optional<std::string> chunk = std::move(*arrived);
    if (!chunk) break;
    const std::uint64_t length = chunk->size();
    if (completing) {
      // The file is complete already: an empty chunk changes nothing.
      if (length == 0) continue;
      auto writing = write_completing(writer, completing, download.progress);
      if (auto written = co_await std::move(writing); !written) co_return tl::unexpected(InstallError::disk(written.error()));
      total = size;
    }
    if (length > size - total) {
      // Neither hashed nor written: the file keeps only bytes within the size.
      co_await writer.flush();
      co_return tl::unexpected(InstallError{"A game file is larger than its release says", InstallErrorKind::Corrupt});
    }
    if (length == size - total) {
      if (download.placement) {
        completing = std::move(*chunk);
        continue;
      }
      auto measure = [part_file = download.part_file] { return file_length(part_file); };
      auto finishing = writer.write_last(std::move(*chunk), std::move(measure));
      auto finished = co_await std::move(finishing);
      if (!finished) co_return tl::unexpected(InstallError::disk(finished.error()));
      download.measured_at_end = *finished;
    } else {
      auto writing = writer.write(std::move(*chunk));
      auto written = co_await std::move(writing);
      if (!written) co_return tl::unexpected(InstallError::disk(written.error()));
    }
    total += length;
    download.report(static_cast<std::int64_t>(length));
  }
  if (!completing) co_return tl::expected<void, InstallError>{};
  auto placing = write_and_place_last(download, writer, std::move(*completing));
  co_return co_await std::move(placing);
}

// Waits until every write has reached the file, and takes the digest of what it holds.
rt::Task<tl::expected<void, InstallError>> finish_part(ObjectDownload& download, http::Response& response,
                                                       PartWriter& writer) {
  auto flushed = co_await writer.flush();
  if (!flushed) co_return tl::unexpected(InstallError::disk(flushed.error()));
  // A writer that was given nothing to write made no file: it holds nothing.
  if (!writer.opened()) download.measured_at_end = 0;
  download.state = writer.take_state();
  // The body is over: its last chunk's memory goes back to serve the next download.
  auto returning = response.next_chunk(writer.take_spent());
  co_await std::move(returning);
  co_return tl::expected<void, InstallError>{};
}

// Asks the release host for the bytes the part file lacks, judges the answer and
// writes the body into the part file.
rt::Task<tl::expected<void, InstallError>> fetch_rest(ObjectDownload& download, Prepared& prepared, const Url& url) {
  const std::string host = host_of(url);
  auto requesting = request_rest(download, url, host, prepared.created);
  auto answered = co_await std::move(requesting);
  if (!answered) co_return tl::unexpected(std::move(answered.error()));
  http::Response response = std::move(*answered);

  const auto start_over = starts_over(response, download.held, host);
  if (!start_over) {
    auto refusing = refused(prepared.created, download.part_file, start_over.error());
    InstallError refusal = co_await std::move(refusing);
    co_return tl::unexpected(std::move(refusal));
  }
  if (*start_over) {
    download.report(-static_cast<std::int64_t>(download.held));
    download.held = 0;
    download.state = hash::Sha256();
  }

  auto opening = open_part(prepared, *start_over);
  auto opened = co_await std::move(opening);
  if (!opened) co_return tl::unexpected(std::move(opened.error()));
  PartWriter writer = download.from_nothing
                          ? PartWriter([part_file = download.part_file] { return open_for_writing(part_file, false); },
                                       std::move(download.state))
                          : PartWriter(std::move(*opened), std::move(download.state));

  auto receiving = receive_body(download, response, writer, url, host);
  if (auto received = co_await std::move(receiving); !received) co_return received;
  auto finishing = finish_part(download, response, writer);
  co_return co_await std::move(finishing);
}

// The part file must hold exactly the object, its length and its digest: one that does
// not goes, one that does moves into place when a placement was asked for.
rt::Task<Store::PlacedResult> verify_and_place(ObjectDownload& download) {
  if (!download.measured_at_end) {
    auto measuring_again = on_pool<std::uint64_t>([part_file = download.part_file] { return file_length(part_file); });
    auto length = co_await std::move(measuring_again);
    if (!length) co_return tl::unexpected(InstallError::disk(length.error()));
    download.measured_at_end = *length;
  }
  if (*download.measured_at_end != download.size || std::move(download.state).finish_hex() != download.sha256) {
    auto removing =
        on_pool<void>([part_file = download.part_file] { return remove_file(part_file, IfMissing::error); });
    co_await std::move(removing);
    co_return tl::unexpected(corrupt_download());
  }
  auto placing = place_verified(download.part_file, download.placement, download.placed_early);
  co_return co_await std::move(placing);
}

}  // namespace

rt::Task<Store::PlacedResult> Store::download(std::string sha256, std::uint64_t size, std::filesystem::path part_file,
                                              std::optional<Placement> placement, ProgressDelta progress,
                                              rt::CancellationToken cancel, PartFile part) const {
  const auto self = shared_from_this();
  ObjectDownload download{.client = client_,
                          .timeouts = timeouts_,
                          .sha256 = std::move(sha256),
                          .size = size,
                          .part_file = std::move(part_file),
                          .placement = std::move(placement),
                          .progress = std::move(progress),
                          .cancel = std::move(cancel),
                          .from_nothing = part == PartFile::Absent};
  if (size == 0) {
    auto writing = download_empty(download);
    co_return co_await std::move(writing);
  }
  auto finding = find_held(download);
  auto found = co_await std::move(finding);
  if (!found) co_return tl::unexpected(std::move(found.error()));
  if (download.held < size) {
    const Url url = object_url(download.sha256);
    auto fetching = fetch_rest(download, *found, url);
    if (auto fetched = co_await std::move(fetching); !fetched) co_return tl::unexpected(std::move(fetched.error()));
  }
  auto verifying = verify_and_place(download);
  co_return co_await std::move(verifying);
}

}  // namespace launcher_core::store
