// Cover images: memory, shipped images, the cache folder, the release host; one load per
// SHA-256 at a time.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/documents/schema.hpp"

#include "tests/launcher/library/library_actions_fixture.hpp"
#include "tests/support/scripted_server.hpp"

namespace orvane_launcher::library::testing {
namespace {

using launcher_core::ImageType;
using test_support::Answer;
using test_support::sha256_hex;

// Builds the shared, read-only byte vector that covers are kept in. The test strings are not real
// images, which works because nothing here decodes them.
ImageBytes image(std::string_view bytes) { return std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()); }
std::string text(const ImageBytes& bytes) { return std::string(bytes->begin(), bytes->end()); }

const std::string kShipped = "shipped cover bytes";
const std::string kHosted = "hosted cover bytes";

class CoversTest : public LibraryActionsTest {
 protected:
  // Only the shipped bytes are built in; the hosted ones can come only from the server. The
  // handler looks at gate_ and missing_ on each request, so a test can change them after
  // construction.
  CoversTest() {
    take_objects_from(objects_, ShippedCovers{{sha256_hex(kShipped), image(kShipped)}});
    fs::create_directories(covers_);
    objects_.otherwise([this](const test_support::RecordedRequest& request) {
      // While a gate is set, every request gets the hosted bytes, whatever its path, but held
      // until the gate opens.
      if (gate_) return Answer::ok(kHosted).held(gate_);
      if (request.path() == "/" + test_support::ReleaseHost::object_path(sha256_hex(kHosted)) && !missing_) return Answer::ok(kHosted);
      return Answer::status(404);
    });
  }

  // The catalog's games name these covers, in order.
  void name_covers(const std::vector<launcher_core::Cover>& covers) {
    // One lock covers the whole loop, so no load sees half the covers set. at() throws if a test
    // names more covers than the catalog has games.
    auto locked = library_->lock();
    for (std::size_t i = 0; i < covers.size(); ++i) locked->catalog.games.at(i).cover = covers[i];
  }
  // The hash and size are taken from the bytes themselves, so the catalog entry agrees with what
  // the server sends for them.
  static launcher_core::Cover cover_of(const std::string& bytes, ImageType type = ImageType::Jpeg) {
    return launcher_core::Cover{sha256_hex(bytes), bytes.size(), type};
  }
  std::optional<LoadedCover> load(const std::string& sha256) { return run(Library::load_cover(library_, sha256)); }
  std::size_t object_requests() const { return objects_.request_count(); }

  test_support::ScriptedServer objects_;
  const fs::path covers_ = data_ / "Cache" / "covers";
  // Null means that answers are sent at once. Set it before starting a load, because the handler
  // reads it without a lock.
  std::shared_ptr<test_support::Gate> gate_;
  // Atomic because the test changes it while the server's handler may read it.
  std::atomic<bool> missing_{false};
};

TEST_F(CoversTest, AShippedImageIsServedWithoutDiskOrNetwork) {
  // Png differs from the default of cover_of, and the shipped map holds bytes only, so the type in
  // the result must come from the catalog.
  name_covers({cover_of(kShipped, ImageType::Png)});
  const auto loaded = load(sha256_hex(kShipped));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(text(loaded->bytes), kShipped);
  EXPECT_EQ(loaded->type, ImageType::Png);
  EXPECT_TRUE(test_support::names_in(covers_).empty());
  EXPECT_EQ(object_requests(), 0u);
}

TEST_F(CoversTest, ACachedFileIsTakenAsItIsAndThenServedFromMemory) {
  const auto cover = cover_of(kHosted);
  name_covers({cover});
  // These bytes do not match the SHA-256 in the file's name, so getting them back shows that a
  // cached file is not hashed again.
  test_support::write_file(covers_ / cover.sha256, "altered");
  auto loaded = load(cover.sha256);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(text(loaded->bytes), "altered");

  // With the file gone and no request made, only memory can supply the second load.
  fs::remove(covers_ / cover.sha256);
  loaded = load(cover.sha256);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(text(loaded->bytes), "altered");
  EXPECT_EQ(object_requests(), 0u);
}

// A cached cover is read only from a regular file of at most the catalog's cover
// limit; anything else there counts as no file and the cover is downloaded again. A
// FIFO must not hold up the pool thread (were it to, the test gives up after a while
// by opening the writing end).
TEST_F(CoversTest, OnlyARegularFileWithinTheCoverLimitIsTakenFromTheCache) {
  const auto cover = cover_of(kHosted);
  name_covers({cover});
  const fs::path file = covers_ / cover.sha256;
  const std::uint64_t limit = launcher_core::schema::kCoverSizeMax;
  struct Row {
    const char* name;
    std::function<void()> plant;
    std::string served;
  };
  const std::vector<Row> rows{
      {"at the limit", [&] { test_support::write_file(file, std::string(limit, 'x')); }, std::string(limit, 'x')},
      {"one byte over", [&] { test_support::write_file(file, std::string(limit + 1, 'x')); }, kHosted},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, kHosted},
      {"a huge sparse file",
       [&] {
         test_support::write_file(file, "x");
         // 1536 << 20 is 1.5 GiB in length but takes almost no disk space. Reading it whole would
         // break the memory limit checked at the end.
         fs::resize_file(file, std::uint64_t{1536} << 20);
       },
       kHosted},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears what the previous row left, including a freshly downloaded cover; mkfifo would fail
    // on an existing name.
    fs::remove(file);
    // Without this, the bytes of the previous row would be served from memory and the planted file
    // never looked at.
    library_->lock()->covers.clear();
    row.plant();
    auto loading = runtime_.handle().spawn(Library::load_cover(library_, cover.sha256));
    std::optional<rt::JoinHandle<std::optional<LoadedCover>>::Result> loaded;
    // Polls for up to 3000 times 10 ms, about 30 seconds, instead of waiting outright, so that a
    // stuck load can be reported.
    for (int i = 0; i < 3000 && !(loaded = loading.try_join()); ++i) std::this_thread::sleep_for(10ms);
    // A writer opening the FIFO releases a reader blocked on it. O_NONBLOCK keeps this thread from
    // blocking in turn if there is no reader.
    if (!loaded) ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!loaded) {
      ADD_FAILURE() << "the load waited on the cached file";
      loaded = loading.wait();
    }
    ASSERT_TRUE(*loaded && **loaded);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not strings as long as the
    // cover limit.
    EXPECT_TRUE(text((***loaded).bytes) == row.served) << (***loaded).bytes->size() << " bytes";
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in KiB, so the bound is 1 GiB. It is the peak of the whole process,
  // not of this test alone.
  EXPECT_LT(usage.ru_maxrss, 1024 * 1024) << "peak resident KiB";
}

TEST_F(CoversTest, ACoverNoGameNamesIsNone) {
  // The file is in the cache, yet the load gives none: the catalog has to name a cover before the
  // cache is consulted.
  test_support::write_file(covers_ / sha256_hex(kHosted), kHosted);
  EXPECT_FALSE(load(sha256_hex(kHosted)));
  EXPECT_EQ(object_requests(), 0u);
}

TEST_F(CoversTest, TwoGamesShareOneCoverWithTheFirstGamesType) {
  name_covers({cover_of(kHosted, ImageType::Webp), cover_of(kHosted, ImageType::Png)});
  const auto loaded = load(sha256_hex(kHosted));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(text(loaded->bytes), kHosted);
  EXPECT_EQ(loaded->type, ImageType::Webp);
  EXPECT_EQ(test_support::names_in(covers_), std::vector<std::string>{sha256_hex(kHosted)});
  // Both games name the same SHA-256, and memory is keyed by it, so one entry serves the two of
  // them.
  EXPECT_EQ(library_->lock()->covers.size(), 1u);
}

TEST_F(CoversTest, AFailedDownloadIsLoggedAndTriedAgain) {
  const auto cover = cover_of(kHosted);
  name_covers({cover});
  missing_ = true;
  EXPECT_FALSE(load(cover.sha256));
  const auto lines = LibraryLog::get().lines();
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // reason after it open.
  EXPECT_EQ(lines[0].rfind("error cover " + cover.sha256 + ": ", 0), 0u) << lines[0];
  // A failure is not remembered in memory, which is what lets the next load try again.
  EXPECT_TRUE(library_->lock()->covers.empty());

  missing_ = false;
  const std::size_t before = object_requests();
  const auto loaded = load(cover.sha256);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(text(loaded->bytes), kHosted);
  // Only growth is checked, so the test does not depend on how many requests the failed load made.
  EXPECT_GT(object_requests(), before);
}

TEST_F(CoversTest, LoadsOfOneCoverAtOnceShareOneDownload) {
  const auto cover = cover_of(kHosted);
  name_covers({cover});
  // The gate must exist before the loads start, or the first answer could finish early and the
  // later loads would be served from memory, proving nothing about sharing.
  gate_ = std::make_shared<test_support::Gate>();
  std::vector<rt::JoinHandle<std::optional<LoadedCover>>> loads;
  for (int i = 0; i < 10; ++i) loads.push_back(runtime_.handle().spawn(Library::load_cover(library_, cover.sha256)));
  ASSERT_TRUE(objects_.wait_for_requests(1));
  std::this_thread::sleep_for(100ms);  // room for a second request, were there one
  gate_->open();
  for (auto& handle : loads) {
    auto loaded = handle.wait();
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(text((*loaded)->bytes), kHosted);
  }
  // Ten loads led to one request: the nine others waited for the first one's result, and each
  // still received the full bytes.
  EXPECT_EQ(object_requests(), 1u);
  EXPECT_EQ(test_support::names_in(covers_), std::vector<std::string>{cover.sha256});
}

}  // namespace
}  // namespace orvane_launcher::library::testing
