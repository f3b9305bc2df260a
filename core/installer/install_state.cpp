// state.json: the InstallState record, its reading and its pretty form.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <string>
#include <string_view>

#include "core/installer/installer.hpp"
#include "core/base/files.hpp"
#include "core/documents/schema.hpp"
#include "core/trust/signing.hpp"
#include "core/documents/timestamp_json.hpp"
#include "platform/json/record.hpp"
#include "platform/json/writer.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/unicode/unicode.hpp"

namespace launcher_core {
namespace {

namespace json = platform::json;
namespace rt = platform::runtime;

constexpr json::Record<InstallState, 4> kInstallState{
    "struct InstallState",
    "struct InstallState with 4 elements",
    {{
        {"schema", [](json::Reader& r, InstallState& s) { return r.read_u32(s.schema); }},
        {"dir", [](json::Reader& r, InstallState& s) { return r.read_string(s.dir); }},
        {"release", [](json::Reader& r, InstallState& s) { return read_release(r, s.release); }},
        {"installedAt", [](json::Reader& r, InstallState& s) { return read_timestamp(r, s.installed_at); }},
    }}};

constexpr std::size_t kGameIdMax = 63;
// The release inside is at most a signed payload's size; its pretty form adds some 60
// bytes of indentation for each of up to 100000 files, and the state's own members are
// short.
constexpr std::size_t kStateFileLimit = signing::kMaxPayloadBytes + (std::size_t{8} << 20);

bool read_install_state(json::Reader& reader, InstallState& out) { return json::read_record(reader, kInstallState, out); }

// state.json read into pages of its own, so the pages the reader has passed go back to
// the system while the files list is read: a long list's text and its record are never
// held whole at once. Opened and checked as read_small_file does.
class StateText {
 public:
  static constexpr std::size_t kGiveBackEvery = std::size_t{1} << 20;

  static tl::expected<StateText, IoError> read(const std::filesystem::path& file, std::size_t limit) {
    const auto opened = open_regular_for_reading(file);
    if (!opened) return tl::unexpected(opened.error());
    const FileDescriptor& fd = opened->fd;
    StateText text;
    const auto failed = [](int error) { return tl::unexpected(IoError::from_errno(error)); };
    if (static_cast<std::uint64_t>(opened->status.st_size) > limit) return failed(EFBIG);
    // Room for one byte beyond the limit tells a file that grew too long; pages are
    // only taken as they are written.
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t capacity = (limit + 1 + page - 1) / page * page;
    void* data = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (data == MAP_FAILED) return failed(errno);
    text.data_ = static_cast<char*>(data);
    text.capacity_ = capacity;
    text.page_ = page;
    for (;;) {
      const ssize_t count =
          retrying([&] { return ::read(fd.get(), text.data_ + text.size_, capacity - text.size_); });
      if (count < 0) return failed(errno);
      if (count == 0) break;
      text.size_ += static_cast<std::size_t>(count);
      if (text.size_ > limit) return failed(EFBIG);
    }
    return text;
  }

  StateText(StateText&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        capacity_(other.capacity_),
        size_(other.size_),
        page_(other.page_),
        given_back_(other.given_back_) {}
  StateText& operator=(StateText&&) = delete;
  ~StateText() {
    if (data_) ::munmap(data_, capacity_);
  }

  std::string_view view() const { return {data_, size_}; }

  // Hands back the whole pages before `offset`, a megabyte or more at a time. What was
  // handed back reads as zeros, so only a reader that is done with it may ask.
  void give_back_before(std::size_t offset) {
    const std::size_t end = offset / page_ * page_;
    if (end < given_back_ + kGiveBackEvery) return;
    ::madvise(data_ + given_back_, end - given_back_, MADV_DONTNEED);
    given_back_ = end;
  }

 private:
  StateText() = default;

  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  std::size_t page_ = 4096;
  std::size_t given_back_ = 0;
};

// A state being read, with who is told of its release's files and whether `dir` came
// before them.
struct StateParse {
  InstallState& state;
  ReleaseFilesReader* files = nullptr;
  bool dir_read = false;
};

constexpr json::Record<StateParse, 4> kStateParse{
    kInstallState.expecting,
    kInstallState.array_form,
    {{
        {"schema", [](json::Reader& r, StateParse& p) { return r.read_u32(p.state.schema); }},
        {"dir",
         [](json::Reader& r, StateParse& p) {
           if (!r.read_string(p.state.dir)) return false;
           p.dir_read = true;
           return true;
         }},
        {"release", [](json::Reader& r, StateParse& p) { return read_release(r, p.state.release, *p.files); }},
        {"installedAt", [](json::Reader& r, StateParse& p) { return read_timestamp(r, p.state.installed_at); }},
    }}};

// Keeps the files in the release and gives back the pages of the text being read
// behind them.
class GivingBack : public ReleaseFilesReader {
 public:
  bool take_files(const Release&, std::uint32_t) override { return false; }
  void take(ReleaseFile&&, std::size_t) override {}
  void kept(std::size_t offset) override { give_back(offset); }
  void over(StateText* text) { text_ = text; }

 protected:
  void give_back(std::size_t offset) {
    if (text_) text_->give_back_before(offset);
  }

 private:
  StateText* text_ = nullptr;
};

// Reads `text` into `parse` as InstallState::from_json reads it, `files` told of the
// release's files; the text is gone before the record's checks run. Only the outcome
// counts here, so a failure's position may come from text already given back.
bool parse_state(StateText text, StateParse& parse, GivingBack& files) {
  parse.files = &files;
  files.over(&text);
  json::Reader reader(text.view(), json::Input::Text);
  const bool read = json::read_record(reader, kStateParse, parse) && reader.finish();
  files.over(nullptr);
  return read;
}

// The checks a record must pass, apart from its release's rules.
bool names_installation(const InstallState& state, std::string_view game) {
  return state.schema == 1 && state.release.game == game && schema::is_version_folder_name(state.dir);
}

// The checks a record must pass to count as an installation of `game`.
bool describes_installation(const InstallState& state, std::string_view game) {
  return names_installation(state, game) && schema::validate_release(state.release).has_value();
}

// state.json's text, or how the file reads when it has none to give.
tl::expected<StateText, StateReading::File> state_text(const std::filesystem::path& file) {
  auto text = StateText::read(file, kStateFileLimit);
  if (!text) {
    const bool missing = text.error().kind() == IoError::Kind::Os && text.error().os_code() == ENOENT;
    return tl::unexpected(missing ? StateReading::File::Absent : StateReading::File::Unreadable);
  }
  if (!platform::unicode::is_valid_utf8(text->view())) return tl::unexpected(StateReading::File::Unreadable);
  return std::move(*text);
}

StateReading read_state_file(const std::filesystem::path& file, const std::string& game) {
  auto text = state_text(file);
  if (!text) return {text.error(), std::nullopt};
  InstallState state;
  StateParse parse{state};
  GivingBack giving_back;
  if (!parse_state(std::move(*text), parse, giving_back) || !describes_installation(state, game))
    return {StateReading::File::Unreadable, std::nullopt};
  return {StateReading::File::Valid, std::move(state)};
}

// Takes the installed release's files into the installed-files map and the release
// rules' check as they are read, when what comes before them allows: `dir` (for the
// version folder), the launch and platform (for the check), and, unless this is a
// repair, a version other than the job's (the same build must come back whole).
class TakingFiles : public GivingBack {
 public:
  TakingFiles(const StateParse& parse, std::filesystem::path versions, const std::optional<std::string>& job_version)
      : parse_(parse), versions_(std::move(versions)), job_version_(job_version) {}

  bool take_files(const Release& so_far, std::uint32_t read) override {
    if (!parse_.dir_read || !(read & kReleasePlatform) || !(read & kReleaseLaunch)) return false;
    if (job_version_ && (!(read & kReleaseVersion) || so_far.version == *job_version_)) return false;
    folder_ = versions_ / parse_.state.dir;
    check_.emplace(so_far.launch, so_far.platform);
    took_ = true;
    return true;
  }

  void take(ReleaseFile&& file, std::size_t offset) override {
    check_->add(file);
    if (!unplaced_) {
      if (auto path = installer::resolve_release_path(folder_, file.path); !path) unplaced_ = std::move(path.error());
    }
    builder_.add(file);
    give_back(offset);
  }

  bool took() const { return took_; }
  // Whether the release, its files taken, passes the release rules; the check goes.
  bool release_passes(const Release& release) {
    const bool passes = check_->passes(release);
    check_.reset();
    return passes;
  }
  installer::InstalledFiles files() && { return std::move(builder_).finish(std::move(folder_)); }
  std::optional<InstallError> unplaced() && { return std::move(unplaced_); }

 private:
  const StateParse& parse_;
  std::filesystem::path versions_;
  const std::optional<std::string>& job_version_;
  std::filesystem::path folder_;
  std::optional<schema::StreamedReleaseCheck> check_;
  installer::InstalledFiles::Builder builder_;
  std::optional<InstallError> unplaced_;
  bool took_ = false;
};

InstalledReading read_installed_file(const std::filesystem::path& file, const std::string& game,
                                     std::filesystem::path versions, const std::optional<std::string>& job_version) {
  InstalledReading reading;
  auto text = state_text(file);
  if (!text) {
    reading.file = text.error();
    return reading;
  }
  InstallState state;
  StateParse parse{state};
  TakingFiles taking(parse, std::move(versions), job_version);
  reading.file = StateReading::File::Unreadable;
  if (!parse_state(std::move(*text), parse, taking)) return reading;
  if (!taking.took()) {
    if (!describes_installation(state, game)) return reading;
  } else if (!names_installation(state, game) || !taking.release_passes(state.release)) {
    return reading;
  }
  if (taking.took()) {
    reading.files = std::make_shared<const installer::InstalledFiles>(std::move(taking).files());
    reading.unplaced = std::move(taking).unplaced();
  }
  reading.file = StateReading::File::Valid;
  reading.state = std::move(state);
  return reading;
}

}  // namespace

tl::expected<InstallState, json::Error> InstallState::from_json(std::string_view text) {
  return json::read_document<InstallState>(text, json::Input::Text, read_install_state);
}

std::string InstallState::to_json() const {
  std::string text;
  text.reserve(512 + release.files.size() * 160);
  write_json([&text](std::string_view piece) { text.append(piece); });
  return text;
}

void InstallState::write_json(const std::function<void(std::string_view)>& out) const {
  json::Writer writer(json::Writer::Style::Pretty);
  writer.begin_object().member("schema", std::uint64_t{schema}).member("dir", dir).key("release");
  write_release(writer, release, [&out](json::Writer& written) {
    if (written.text().size() < kTextPiece) return;
    const std::string piece = written.take();
    out(piece);
  });
  writer.key("installedAt").string(installed_at.text()).end_object();
  std::string rest = writer.take();
  rest.push_back('\n');
  out(rest);
}

rt::Task<StateReading> Installer::read_state(std::string game) const {
  // An id that could not be a folder name is never looked up.
  if (!schema::is_identifier(game, kGameIdMax)) co_return StateReading{StateReading::File::Absent, std::nullopt};
  auto reading = rt::spawn_blocking([file = game_folder(game) / "state.json", game] { return read_state_file(file, game); });
  auto read = co_await std::move(reading);
  if (!read) co_return StateReading{StateReading::File::Unreadable, std::nullopt};
  co_return std::move(*read);
}

rt::Task<InstalledReading> Installer::read_installed(std::string game, std::optional<std::string> version) const {
  if (!schema::is_identifier(game, kGameIdMax)) co_return InstalledReading{};
  auto reading = rt::spawn_blocking([file = game_folder(game) / "state.json", versions = game_folder(game) / "versions",
                                     game, version = std::move(version)] {
    return read_installed_file(file, game, versions, version);
  });
  auto read = co_await std::move(reading);
  if (!read) {
    InstalledReading unreadable;
    unreadable.file = StateReading::File::Unreadable;
    co_return unreadable;
  }
  co_return std::move(*read);
}

rt::Task<std::optional<InstallState>> Installer::state(std::string game) const {
  auto reading = read_state(std::move(game));
  StateReading read = co_await std::move(reading);
  co_return std::move(read.state);
}

}  // namespace launcher_core
