// Peak resident memory of one install and one repair of FILES small files from the
// test release host (nginx, HTTPS on 127.0.0.1), and of curl fetching the same
// objects through one config file, all in one run. Prints one JSON line per job:
//   {"job":"install","files":100000,"before_kib":…,"peak_kib":…,"seconds":…}
// The peak (VmHWM) is reset after the world is made and before each job, so it
// covers the job and the release it is handed. curl's figure is its own maximum resident size.
//
//   install-memory FILES [WORK-FOLDER]
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/installer/installer.hpp"
#include "core/documents/release.hpp"
#include "core/store/store.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/support/release_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"

namespace {

namespace fs = std::filesystem;
using launcher_core::Installer;
using launcher_core::Release;

// 64 to 512 bytes, different for every index.
std::string content(std::size_t index) {
  const std::size_t size = 64 + (index * 7919) % 449;
  std::string bytes(size, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15ull * (index + 1);
  for (char& byte : bytes) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    byte = static_cast<char>(x);
  }
  return bytes;
}

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// Gives freed memory back and starts a new peak (writing 5 to clear_refs resets VmHWM).
void reset_peak() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

void report(const char* job, std::size_t files, long before, long peak, double seconds) {
  std::printf("{\"job\":\"%s\",\"files\":%zu,\"before_kib\":%ld,\"peak_kib\":%ld,\"seconds\":%.2f}\n", job, files,
              before, peak, seconds);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: install-memory FILES [WORK-FOLDER]\n");
    return 2;
  }
  const std::size_t count = std::stoul(argv[1]);
  if (argc > 2) ::setenv("TMPDIR", argv[2], 1);
  try {
    test_support::ReleaseHost host;
    test_support::TempDir dir;
    const std::string game = "memory-game";

    // The document is read afresh for each job and handed over whole, as the launcher does.
    const fs::path document = dir / "release.json";
    {
      // Built in this block and gone with it: assigning an empty string would keep its
      // capacity, and the peaks would count the world's text.
      std::string text = R"({"schema":1,"kind":"release","game":")" + game +
                         R"(","channel":"stable","platform":"linux-x64","version":"1.0",)"
                         R"("publishedAt":"2026-11-09T08:00:00Z","launch":{"path":"bin/game","args":[]},"files":[)";
      for (std::size_t i = 0; i < count; ++i) {
        const std::string bytes = content(i);
        const std::string sha256 = host.publish_object(bytes);
        const std::string path = i == 0 ? "bin/game" : "data/" + std::to_string(i % 100) + "/" + std::to_string(i);
        if (i > 0) text += ",";
        text += R"({"path":")" + path + R"(","sha256":")" + sha256 + R"(","size":)" + std::to_string(bytes.size());
        if (i == 0) text += R"(,"executable":true)";
        text += "}";
      }
      text += "]}";
      std::ofstream(document) << text;
    }
    const auto read_release = [&document] {
      std::ifstream in(document);
      const std::string read_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto read = launcher_core::read_release_document(read_text);
      if (!read) throw std::runtime_error("the release does not read: " + read.error().message);
      return std::move(*read);
    };

    auto runtime = platform::runtime::Runtime::create(4);
    launcher_core::store::StoreOptions options;
    options.extra_ca_file = test_support::test_ca().ca_file;
    auto key = launcher_core::signing::TrustedKey::from_pem(host.signer().public_key_pem());
    auto store = launcher_core::store::Store::create(*runtime.handle().executor(), host.root_url(), {*key},
                                                     "OrvaneLauncher/bench", options);
    if (!store) throw std::runtime_error("no store");
    auto installer = Installer::create(dir / "Games", *store);

    const auto run = [&](const char* job, bool repair) {
      Release release = read_release();
      reset_peak();
      const long before = status_kib("VmRSS");
      const auto began = std::chrono::steady_clock::now();
      {
        auto claim = installer->claim(game, launcher_core::installer::kInstallBusy);
        auto result = runtime.block_on(installer->install_claimed(std::move(release), {}, {}, repair));
        if (!result || !*result) throw std::runtime_error(std::string(job) + " failed");
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      report(job, count, before, status_kib("VmHWM"), seconds);
    };
    run("install", false);
    run("repair", true);

    // curl: every object to a file of its own, through one config file.
    const fs::path into = dir / "curl-out";
    fs::create_directories(into);
    const fs::path config = dir / "curl.config";
    {
      std::ofstream out(config);
      for (const auto& file : read_release().files) {
        out << "url = \"" << host.url(test_support::ReleaseHost::object_path(file.sha256)) << "\"\n";
        out << "output = \"" << (into / file.sha256).string() << "\"\n";
      }
    }
    const std::string ca = test_support::test_ca().ca_file.string();
    const auto began = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
      ::execlp("curl", "curl", "-s", "--fail", "--cacert", ca.c_str(), "-K", config.c_str(), nullptr);
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("curl failed");
    report("curl", count, 0, usage.ru_maxrss, seconds);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "install-memory: %s\n", error.what());
    return 1;
  }
  return 0;
}
