/*
 * Reads release documents through constant record tables and writes them back as JSON. The release
 * table works on a small wrapper that holds the Release being filled, a bit mask of the members
 * read so far and an optional ReleaseFilesReader. When the files member is reached, that reader
 * may take the files one by one instead of having them stored, judging by what has been read up to
 * then, so the order of members in the text matters. Writing follows the table's order and leaves
 * out an absent source and a false executable flag.
 */
#include "core/documents/release.hpp"

#include <array>

#include "core/documents/timestamp_json.hpp"
#include "platform/json/record.hpp"
#include "platform/json/writer.hpp"

namespace launcher_core {
namespace json = platform::json;
namespace {

// Names and values pair up by index, so both lists must keep the same order and length.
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

// The executable flag has to stay optional, because write_release leaves it out when it is false.
constexpr json::Record<ReleaseFile, 4> kReleaseFile{
    "struct ReleaseFile",
    "struct ReleaseFile with 4 elements",
    {{
        {"path", [](json::Reader& r, ReleaseFile& f) { return r.read_string(f.path); }},
        {"sha256", [](json::Reader& r, ReleaseFile& f) { return r.read_string(f.sha256); }},
        {"size", [](json::Reader& r, ReleaseFile& f) { return r.read_u64(f.size); }},
        {"executable", [](json::Reader& r, ReleaseFile& f) { return r.read_bool(f.executable); }, true},
    }}};

// A Release being read, with what the record has read so far and who is told of its
// files.
struct ReleaseReading {
  // A reference, so members land directly in the caller's Release, including those read before a
  // failure.
  Release& release;
  // Null means that all files are kept in the Release.
  ReleaseFilesReader* files = nullptr;
  // The kRelease bits of the members read successfully so far.
  std::uint32_t read = 0;
};

// Has three paths: with no files reader the list is simply stored; with one that declines, it is
// stored and the reader is told the offset after each file; with one that accepts, each file is
// moved to it and the Release's own list stays empty.
bool read_files(json::Reader& r, ReleaseReading& x) {
  ReleaseFilesReader* const files = x.files;
  if (!files) return json::read_record_list(r, kReleaseFile, x.release.files);
  // Asked before the list is entered. The mask says which members of the Release are filled; one
  // that comes after files in the text is still at its initial value.
  if (!files->take_files(x.release, x.read)) {
    return json::read_list(r, x.release.files, [files](json::Reader& reader, ReleaseFile& file) {
      if (!json::read_record(reader, kReleaseFile, file)) return false;
      files->kept(reader.offset());
      return true;
    });
  }
  // read_list's rules, each file handed over in place of being kept.
  const int next = r.peek();
  if (next != '[') {
    if (next == json::Reader::kEnd) return r.fail_at_next("EOF while parsing a value");
    return r.fail_invalid_type("a sequence");
  }
  if (!r.enter()) return false;
  x.release.files.clear();
  for (;;) {
    bool more = false;
    // A false return is an error, while more being false is the normal end of the array; the two
    // must leave the array by different calls.
    if (!r.next_element(more)) return r.leave_array_failed();
    if (!more) break;
    // Declared inside the loop so that each file starts from defaults; otherwise an absent
    // executable flag could carry over from the file before.
    ReleaseFile file;
    if (!json::read_record(r, kReleaseFile, file)) return r.leave_array_failed();
    // The file is handed over before the rest of the document is read, so a later error can still
    // fail the release after files were taken. The offset is the reader's position just after this
    // file.
    files->take(std::move(file), r.offset());
  }
  // fix_position runs only when leave_array fails, and its result then becomes the result of the
  // function.
  return r.leave_array() || r.fix_position();
}

// Reads one member and notes that it was read.
template <std::uint32_t Bit, auto Read>
bool member(json::Reader& r, ReleaseReading& x) {
  // The bit is set only after a successful read. Taking the read function as a template argument
  // makes each instance a plain function that the constant table can hold.
  if (!Read(r, x)) return false;
  x.read |= Bit;
  return true;
}

// With files last, the array form has read the other nine members before take_files is asked. In
// object form the text decides: {"schema": 1, "files": [...], "kind": ...} gives a mask with just
// the schema bit.
constexpr json::Record<ReleaseReading, 10> kRelease{
    "struct Release",
    "struct Release with 10 elements",
    {{
        {"schema", member<kReleaseSchema, [](json::Reader& r, ReleaseReading& x) { return r.read_u32(x.release.schema); }>},
        {"kind", member<kReleaseKind, [](json::Reader& r, ReleaseReading& x) { return r.read_string(x.release.kind); }>},
        {"game", member<kReleaseGame, [](json::Reader& r, ReleaseReading& x) { return r.read_string(x.release.game); }>},
        {"channel",
         member<kReleaseChannel, [](json::Reader& r, ReleaseReading& x) { return r.read_string(x.release.channel); }>},
        {"platform",
         member<kReleasePlatform, [](json::Reader& r, ReleaseReading& x) { return read_platform(r, x.release.platform); }>},
        {"version",
         member<kReleaseVersion, [](json::Reader& r, ReleaseReading& x) { return r.read_string(x.release.version); }>},
        {"publishedAt", member<kReleasePublishedAt, [](json::Reader& r, ReleaseReading& x) {
           return read_timestamp(r, x.release.published_at);
         }>},
        {"source",
         member<kReleaseSource,
                [](json::Reader& r, ReleaseReading& x) { return json::read_optional_string(r, x.release.source); }>,
         true},
        {"launch", member<kReleaseLaunch, [](json::Reader& r, ReleaseReading& x) {
           return json::read_record(r, kLaunch, x.release.launch);
         }>},
        {"files", member<kReleaseFiles, read_files>},
    }}};

}  // namespace

std::string_view platform_name(Platform platform) { return kPlatforms.name_of(platform); }

tl::expected<Platform, std::string> match_platform_name(std::string_view name) { return kPlatforms.match(name); }

bool read_platform(json::Reader& reader, Platform& out) { return json::read_enumeration(reader, kPlatforms, out); }

tl::expected<Launch, json::Error> Launch::from_json(json::Reader& reader) {
  return json::read_value<Launch>(reader, [](json::Reader& r, Launch& l) { return json::read_record(r, kLaunch, l); });
}

// Reads a whole list of files, not a single one, despite being a member of ReleaseFile.
tl::expected<std::vector<ReleaseFile>, json::Error> ReleaseFile::from_json(json::Reader& reader) {
  return json::read_value<std::vector<ReleaseFile>>(
      reader, [](json::Reader& r, std::vector<ReleaseFile>& files) { return json::read_record_list(r, kReleaseFile, files); });
}

bool read_release(json::Reader& reader, Release& out) {
  ReleaseReading reading{out};
  return json::read_record(reader, kRelease, reading);
}

// The files reader is held by pointer for the length of this call. If it accepts the files,
// out.files is empty even after success, so writing out as JSON would list none.
bool read_release(json::Reader& reader, Release& out, ReleaseFilesReader& files) {
  ReleaseReading reading{out, &files};
  return json::read_record(reader, kRelease, reading);
}

// The lambda picks the overload that keeps all files; the bare name read_release would be
// ambiguous here.
tl::expected<Release, json::Error> Release::from_json(json::Reader& reader) {
  return json::read_value<Release>(reader, [](json::Reader& r, Release& out) { return read_release(r, out); });
}

tl::expected<Release, json::Error> read_release_document(std::string_view text) {
  return json::read_document<Release>(text, json::Input::Text, [](json::Reader& r, Release& out) { return read_release(r, out); });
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
  // An absent source is left out rather than written as null, which the table accepts because the
  // member is optional.
  if (release.source) writer.member("source", *release.source);
  writer.key("launch").begin_object().member("path", release.launch.path).key("args").begin_array();
  for (const std::string& arg : release.launch.args) writer.string(arg);
  writer.end_array().end_object();
  writer.key("files").begin_array();
  for (const ReleaseFile& file : release.files) {
    writer.begin_object().member("path", file.path).member("sha256", file.sha256).member("size", file.size);
    if (file.executable) writer.member("executable", true);
    writer.end_object();
    // Called once each file's object is closed but while the array is still open, so anything the
    // callback writes lands between the elements. An empty function is skipped, as calling it
    // would throw.
    if (after_file) after_file(writer);
  }
  writer.end_array().end_object();
}

std::string Release::to_json() const {
  json::Writer writer;
  // A size estimate to cut down on reallocation: ten files reserve 256 + 10 * 128 = 1536 bytes.
  writer.reserve(256 + files.size() * 128);
  write_release(writer, *this);
  return writer.take();
}

namespace schema {
// Lists one of the seven platforms that kPlatforms can name, so a release may read correctly and
// still be for a platform outside this list.
std::vector<Platform> launcher_platforms() { return {Platform::LinuxX64}; }
}  // namespace schema

}  // namespace launcher_core
