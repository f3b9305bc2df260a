/*
 * Reads and writes the release document as JSON. Static tables pair member names with readers, and
 * Release::from_json and read_release_document both go through read_release into kRelease, while
 * write_release puts the members out by hand, so a new member needs a change in both places. The
 * file list can report progress: a ReleaseFilesWatch sets a thread-local callback that read_files
 * calls after each file, and write_release takes a callback as a parameter instead. Watches nest
 * and must end in reverse order on the thread that made them.
 */
#include "core/release.hpp"

#include <array>

#include "core/timestamp_json.hpp"
#include "platform/json/record.hpp"
#include "platform/json/writer.hpp"

namespace launcher_core {
namespace json = platform::json;
namespace {

// The lists pair by position: the fourth name, "win32-x64", belongs to the fourth value, Win32X64.
// A new platform goes at the same place in both, and the count 7 grows with it.
constexpr json::NameTable<Platform, 7> kPlatforms{
    {"darwin-universal", "darwin-arm64", "darwin-x64", "win32-x64", "win32-arm64", "linux-x64", "linux-arm64"},
    {Platform::DarwinUniversal, Platform::DarwinArm64, Platform::DarwinX64, Platform::Win32X64,
     Platform::Win32Arm64, Platform::LinuxX64, Platform::LinuxArm64}};

constexpr json::Record<Launch, 2> kLaunch{
    "struct Launch",
    "struct Launch with 2 elements",
    {{
        {"path", [](json::Reader& r, Launch& l) { return r.read_string(l.path); }},
        {"args", [](json::Reader& r, Launch& l) { return json::read_string_list(r, l.args); }},
    }}};

// Only executable carries the trailing true, and it is the one member write_release leaves out,
// when it is false.
constexpr json::Record<ReleaseFile, 4> kReleaseFile{
    "struct ReleaseFile",
    "struct ReleaseFile with 4 elements",
    {{
        {"path", [](json::Reader& r, ReleaseFile& f) { return r.read_string(f.path); }},
        {"sha256", [](json::Reader& r, ReleaseFile& f) { return r.read_string(f.sha256); }},
        {"size", [](json::Reader& r, ReleaseFile& f) { return r.read_u64(f.size); }},
        {"executable", [](json::Reader& r, ReleaseFile& f) { return r.read_bool(f.executable); }, true},
    }}};

// Set while a ReleaseFilesWatch lives on this thread.
thread_local const std::function<void(std::size_t)>* t_after_file = nullptr;

// The reader behind "files" in kRelease. ReleaseFile::from_json does not pass through it, so a
// watch hears nothing from a list read that way.
bool read_files(json::Reader& r, Release& x) {
  if (!t_after_file) return json::read_record_list(r, kReleaseFile, x.files);
  return json::read_list(r, x.files, [](json::Reader& reader, ReleaseFile& file) {
    // An entry that fails to read ends here, before the callback, so offsets are reported only for
    // complete entries.
    if (!json::read_record(reader, kReleaseFile, file)) return false;
    (*t_after_file)(reader.offset());
    return true;
  });
}

constexpr json::Record<Release, 10> kRelease{
    "struct Release",
    "struct Release with 10 elements",
    {{
        {"schema", [](json::Reader& r, Release& x) { return r.read_u32(x.schema); }},
        {"kind", [](json::Reader& r, Release& x) { return r.read_string(x.kind); }},
        {"game", [](json::Reader& r, Release& x) { return r.read_string(x.game); }},
        {"channel", [](json::Reader& r, Release& x) { return r.read_string(x.channel); }},
        {"platform", [](json::Reader& r, Release& x) { return read_platform(r, x.platform); }},
        {"version", [](json::Reader& r, Release& x) { return r.read_string(x.version); }},
        {"publishedAt", [](json::Reader& r, Release& x) { return read_timestamp(r, x.published_at); }},
        {"source", [](json::Reader& r, Release& x) { return json::read_optional_string(r, x.source); }, true},
        {"launch", [](json::Reader& r, Release& x) { return json::read_record(r, kLaunch, x.launch); }},
        {"files", read_files},
    }}};

}  // namespace

// Keeps the address of after_file, not a copy, so the function must outlive the watch. It must
// also hold a callable, because read_files tests the pointer alone.
ReleaseFilesWatch::ReleaseFilesWatch(const std::function<void(std::size_t)>& after_file) : outer_(t_after_file) {
  t_after_file = &after_file;
}

// Puts back the callback set before this watch, or null after the outermost one, which returns
// read_files to its plain path.
ReleaseFilesWatch::~ReleaseFilesWatch() { t_after_file = outer_; }

std::string_view platform_name(Platform platform) { return kPlatforms.name_of(platform); }

tl::expected<Platform, std::string> match_platform_name(std::string_view name) { return kPlatforms.match(name); }

std::span<const std::string_view> platform_names() { return kPlatforms.names; }

bool read_platform(json::Reader& reader, Platform& out) { return json::read_enumeration(reader, kPlatforms, out); }

tl::expected<Platform, json::Error> platform_from_json(json::Reader& reader) {
  return json::read_value<Platform>(reader, read_platform);
}

tl::expected<Launch, json::Error> Launch::from_json(json::Reader& reader) {
  return json::read_value<Launch>(reader, [](json::Reader& r, Launch& l) { return json::read_record(r, kLaunch, l); });
}

tl::expected<std::vector<ReleaseFile>, json::Error> ReleaseFile::from_json(json::Reader& reader) {
  return json::read_value<std::vector<ReleaseFile>>(
      reader, [](json::Reader& r, std::vector<ReleaseFile>& files) { return json::read_record_list(r, kReleaseFile, files); });
}

bool read_release(json::Reader& reader, Release& out) { return json::read_record(reader, kRelease, out); }

tl::expected<Release, json::Error> Release::from_json(json::Reader& reader) {
  return json::read_value<Release>(reader, read_release);
}

tl::expected<Release, json::Error> read_release_document(std::string_view text) {
  return json::read_document<Release>(text, json::Input::Text, read_release);
}

void write_release(json::Writer& writer, const Release& release,
                   const std::function<void(json::Writer&)>& after_file) {
  writer.begin_object()
      .member("schema", std::uint64_t{release.schema})
      .member("kind", release.kind)
      .member("game", release.game)
      .member("channel", release.channel)
      .member("platform", platform_name(release.platform))
      .member("version", release.version)
      .member("publishedAt", release.published_at.text());
  // An unset source is left out rather than written as null.
  if (release.source) writer.member("source", *release.source);
  writer.key("launch").begin_object().member("path", release.launch.path).key("args").begin_array();
  for (const std::string& arg : release.launch.args) writer.string(arg);
  writer.end_array().end_object();
  writer.key("files").begin_array();
  for (const ReleaseFile& file : release.files) {
    writer.begin_object().member("path", file.path).member("sha256", file.sha256).member("size", file.size);
    if (file.executable) writer.member("executable", true);
    writer.end_object();
    // Called with this entry closed and the array still open, so the writer stands between two
    // files or after the last.
    if (after_file) after_file(writer);
  }
  writer.end_array().end_object();
}

std::string Release::to_json() const {
  json::Writer writer;
  // Grows with the file list: 10 files reserve 1536.
  writer.reserve(256 + files.size() * 128);
  write_release(writer, *this);
  return writer.take();
}

namespace schema {
// Just one of the seven platforms that kPlatforms can read and write.
std::vector<Platform> launcher_platforms() { return {Platform::LinuxX64}; }
}  // namespace schema

}  // namespace launcher_core
