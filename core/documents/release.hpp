#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/documents/timestamp.hpp"
#include "platform/json/error.hpp"
#include "platform/json/reader.hpp"

namespace platform::json {
class Writer;
}

namespace launcher_core {

// The platforms a build can be for, in their table order.
enum class Platform : std::uint8_t {
  DarwinUniversal = 0,
  DarwinArm64 = 1,
  DarwinX64 = 2,
  Win32X64 = 3,
  Win32Arm64 = 4,
  LinuxX64 = 5,
  LinuxArm64 = 6,
};

// The JSON name of a platform ("linux-x64").
std::string_view platform_name(Platform platform);
// The platform with exactly that JSON name, or the reader's unknown-variant message.
tl::expected<Platform, std::string> match_platform_name(std::string_view name);
// Reads a Platform: a name, or an object whose one key is the name and whose value is
// null; any other value fails with "expected value".
bool read_platform(platform::json::Reader& reader, Platform& out);

struct Launch {
  std::string path;
  std::vector<std::string> args;

  static tl::expected<Launch, platform::json::Error> from_json(platform::json::Reader& reader);
  bool operator==(const Launch&) const = default;
};

struct ReleaseFile {
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
  bool executable = false;

  // Reads the `files` list.
  static tl::expected<std::vector<ReleaseFile>, platform::json::Error> from_json(
      platform::json::Reader& reader);
  bool operator==(const ReleaseFile&) const = default;
};

// One build of one game for one platform on one channel.
struct Release {
  std::uint32_t schema = 0;
  std::string kind;
  std::string game;
  std::string channel;
  Platform platform = Platform::LinuxX64;
  std::string version;
  Timestamp published_at;
  std::optional<std::string> source;
  Launch launch;
  std::vector<ReleaseFile> files;

  // Reads one value at the reader's position, in object or array form.
  static tl::expected<Release, platform::json::Error> from_json(platform::json::Reader& reader);
  // The compact form whose exact bytes name an installed version's folder.
  std::string to_json() const;
  Release clone() const { return *this; }

  bool operator==(const Release&) const = default;
};

// Writes the release's members in the compact form's order and omissions into any
// writer (state.json writes it pretty). `after_file`, when given, is called after each
// file's object, so a caller can pass on what the writer holds so far (take()) and
// never hold the text of a long list whole.
void write_release(platform::json::Writer& writer, const Release& release,
                   const std::function<void(platform::json::Writer&)>& after_file = {});

// Passes what a writer holds on to `out` once it is this long; the writer goes on empty.
inline constexpr std::size_t kTextPiece = 64 * 1024;

// The field reader of a Release, for records that hold one (state.json's `release`).
bool read_release(platform::json::Reader& reader, Release& out);

// The members of a Release, one bit each in declared order, as ReleaseFilesReader is
// told which were read before the files list.
enum ReleaseMember : std::uint32_t {
  kReleaseSchema = 1u << 0,
  kReleaseKind = 1u << 1,
  kReleaseGame = 1u << 2,
  kReleaseChannel = 1u << 3,
  kReleasePlatform = 1u << 4,
  kReleaseVersion = 1u << 5,
  kReleasePublishedAt = 1u << 6,
  kReleaseSource = 1u << 7,
  kReleaseLaunch = 1u << 8,
  kReleaseFiles = 1u << 9,
};

// What a reader of a long files list does with it, so it never holds the list whole
// when it need not.
class ReleaseFilesReader {
 public:
  virtual ~ReleaseFilesReader() = default;
  // At the start of the list, with the members read so far (`read`, ReleaseMember
  // bits): true to be handed each file instead of the release keeping it.
  virtual bool take_files(const Release& so_far, std::uint32_t read) = 0;
  // A file read, with the reader's offset after it, when take_files said so.
  virtual void take(ReleaseFile&& file, std::size_t offset) = 0;
  // A file kept in the release's list, with the reader's offset after it.
  virtual void kept(std::size_t offset) = 0;
};

// read_release telling `files` of the files list.
bool read_release(platform::json::Reader& reader, Release& out, ReleaseFilesReader& files);

// A whole release document read from text: the value, then nothing but whitespace.
tl::expected<Release, platform::json::Error> read_release_document(std::string_view text);

namespace schema {
// The platforms this launcher runs.
std::vector<Platform> launcher_platforms();
}  // namespace schema

}  // namespace launcher_core
