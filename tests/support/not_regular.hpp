#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

// What can stand where the launcher expects a regular file, and must never be read there.
namespace test_support {

enum class NotRegularKind {
  Fifo,     // nobody writes to it: a blocking open or read would wait for ever
  Socket,   // a unix socket, bound and listening: opening it fails
  DevZero,  // its reads never end
};

inline constexpr NotRegularKind kNotRegularKinds[] = {NotRegularKind::Fifo, NotRegularKind::Socket,
                                                      NotRegularKind::DevZero};

// One of them in place: a FIFO, a listening socket (closed when this goes; its name stays
// with the folder) or, for a path that must lie in a folder of the program's, a link to
// /dev/zero. Failures to make it throw platform::ProgrammingError (the test then fails).
//
//   for (const auto kind : test_support::kNotRegularKinds) {
//     const test_support::NotRegular fifo_or_other = test_support::NotRegular::at(kind, data / "state.json");
//     ...
class NotRegular {
 public:
  // Made at `path`, whose folder must exist.
  static NotRegular at(NotRegularKind kind, const std::filesystem::path& path);
  // For a call that takes any path: /dev/zero itself, the others made at `path`.
  static NotRegular anywhere(NotRegularKind kind, const std::filesystem::path& path);

  NotRegular(NotRegular&& other) noexcept;
  NotRegular& operator=(NotRegular&&) = delete;
  ~NotRegular();

  const std::filesystem::path& path() const { return path_; }
  // "a FIFO", "a listening socket", "/dev/zero" or "a link to /dev/zero".
  std::string_view name() const { return name_; }
  // The errno a regular-file open gives for it: ENXIO for the socket, EINVAL for the others.
  int refusal() const;

 private:
  NotRegular(NotRegularKind kind, std::filesystem::path path, std::string_view name, int socket)
      : kind_(kind), path_(std::move(path)), name_(name), socket_(socket) {}

  NotRegularKind kind_;
  std::filesystem::path path_;
  std::string_view name_;
  int socket_ = -1;
};

}  // namespace test_support
