/*
 * Builds the inputs an installer test needs and runs jobs to their end on the calling thread. A
 * test turns file contents into a document with release_json, reads it with parse_release and
 * hands the result to install, which blocks on the fixture's runtime. make_store ties a store to a
 * signer's key, and make_installer puts a store behind an installer rooted in a temporary folder.
 * Setup errors and failed tasks surface as exceptions, so the helpers can return plain values.
 */
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/installer/installer.hpp"
#include "core/store/store.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/support/envelope_signer.hpp"
#include "tests/support/no_proxies.hpp"
#include "tests/support/release_host.hpp"
#include "tests/support/scripted_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"

// What the installer's tests share: releases built from file contents, a store
// over a real server, an installer over a temporary root, and the progress a
// job reports.
namespace launcher_core::installer_fixture {

struct FileSpec {
  std::string path;
  std::string content;
  bool executable = false;
};

// A valid release document for linux-x64 whose launch target is the first file
// (which is made executable).
inline std::string release_json(std::string_view game, std::string_view version, std::string_view published_at,
                                const std::vector<FileSpec>& files, std::string_view channel = "stable") {
  // The text is joined without JSON escaping, so names and paths must not hold quotes or
  // backslashes. With no files the launch names bin/game and the list stays empty.
  std::string text = R"({"schema":1,"kind":"release","game":")" + std::string(game) +
                     R"(","channel":")" + std::string(channel) + R"(","platform":"linux-x64","version":")" + std::string(version) +
                     R"(","publishedAt":")" + std::string(published_at) + R"(","launch":{"path":")" +
                     (files.empty() ? std::string("bin/game") : files.front().path) + R"(","args":[]},"files":[)";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileSpec& file = files[i];
    if (i > 0) text += ",";
    text += R"({"path":")" + file.path + R"(","sha256":")" + test_support::sha256_hex(file.content) +
            R"(","size":)" + std::to_string(file.content.size());
    // The launch path is the first file's, so index 0 gets the flag even when its FileSpec does
    // not ask for it.
    if (file.executable || i == 0) text += R"(,"executable":true)";
    text += "}";
  }
  return text + "]}";
}

// Throws when the document does not read, so a mistake in test data ends the test with the
// reader's own message.
inline Release parse_release(std::string_view json) {
  auto release = read_release_document(json);
  if (!release) throw std::runtime_error("test release does not read: " + release.error().message);
  return std::move(*release);
}

// Every record a job reported, in order.
class ProgressLog {
 public:
  // The callback keeps a pointer to this log, so the log must outlive the job that reports to it.
  ProgressCallback callback() {
    return [this](InstallProgress progress) {
      std::lock_guard lock(mutex_);
      records_.push_back(progress);
    };
  }
  // Returns a copy made under the lock, so a test can walk the records even while a job still adds
  // to them.
  std::vector<InstallProgress> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<InstallProgress> records_;
};

class InstallerTest : public ::testing::Test {
 protected:
  std::shared_ptr<store::Store> make_store(const std::string& root, const test_support::EnvelopeSigner& signer) {
    store::StoreOptions options;
    // The test CA is added so that a server certificate issued by it is accepted. The limits of
    // five seconds keep a silent server from holding a test for long.
    options.extra_ca_file = test_support::test_ca().ca_file;
    options.timeouts.response = std::chrono::seconds(5);
    options.timeouts.chunk = std::chrono::seconds(5);
    auto key = signing::TrustedKey::from_pem(signer.public_key_pem());
    if (!key) throw std::runtime_error(key.error());
    auto store = store::Store::create(*runtime_.handle().executor(), root, {*key}, "OrvaneLauncher/test",
                                      std::move(options));
    if (!store) throw std::runtime_error(store.error());
    return std::move(*store);
  }

  // The root must stay the same Games folder that game_folder builds its paths from, or tests
  // would look beside what the installer wrote.
  std::shared_ptr<Installer> make_installer(std::shared_ptr<store::Store> store, InstallerOptions options = {}) {
    return Installer::create(root_.path() / "Games", std::move(store), std::move(options));
  }

  template <class T>
  T run(platform::runtime::Task<T> task) {
    auto result = runtime_.block_on(std::move(task));
    if (!result) throw std::runtime_error("the task failed: " + result.error().reason);
    // A Task<void> has no value to move out; getting past the check above is its whole result.
    if constexpr (!std::is_void_v<T>) return std::move(*result);
  }

  Installer::JobResult install(Installer& installer, Release release, ProgressLog* log = nullptr,
                               platform::runtime::CancellationToken cancel = {}) {
    // Without a log the job gets an empty callback.
    return run(installer.install(std::move(release), std::move(cancel), log ? log->callback() : ProgressCallback()));
  }

  std::filesystem::path game_folder(std::string_view game) const { return root_.path() / "Games" / game; }

  // Declared first so it goes last: clients must be gone before their scheduler.
  platform::runtime::Runtime runtime_ = platform::runtime::Runtime::create(2);
  test_support::TempDir root_;
};

// A tmpfs of 80 MiB mounted at `at` for as long as it lives; none where mounting is
// refused (not root, or no right to mount).
class SmallTmpfs {
 public:
  static std::optional<SmallTmpfs> mount(const std::filesystem::path& at) {
    std::filesystem::create_directories(at);
    const std::string command = "mount -t tmpfs -o size=80m tmpfs " + at.string() + " 2>/dev/null";
    // The user check comes first, so without root the mount command does not run at all.
    if (::geteuid() != 0 || std::system(command.c_str()) != 0) return std::nullopt;
    return SmallTmpfs(at);
  }
  // Emptying the source's path leaves one owner of the mount; otherwise the moved-from object
  // would unmount it while the new one is still in use.
  SmallTmpfs(SmallTmpfs&& other) noexcept : at_(std::exchange(other.at_, {})) {}
  SmallTmpfs& operator=(SmallTmpfs&&) = delete;
  ~SmallTmpfs() {
    if (!at_.empty()) std::system(("umount " + at_.string()).c_str());
  }

 private:
  explicit SmallTmpfs(std::filesystem::path at) : at_(std::move(at)) {}
  std::filesystem::path at_;
};

}  // namespace launcher_core::installer_fixture
