#pragma once

#include <cstdint>
#include <string>

#include "core/base/io_error.hpp"

namespace launcher_core {

// Numbered as the documents, the store and the installer report them.
enum class InstallErrorKind : std::uint8_t {
  Untrusted = 0,
  Invalid = 1,
  Unreachable = 2,
  Corrupt = 3,
  Disk = 4,
  Busy = 5,
  Older = 6,
  Cancelled = 7,
};

// The error of every document, store and installer operation: a sentence the
// user sees unchanged, and a kind callers decide by.
struct InstallError {
  std::string message;
  InstallErrorKind kind;

  static InstallError cancelled() { return {"Cancelled", InstallErrorKind::Cancelled}; }
  // A file of the game's, or of its downloads, could not be written, read or flushed.
  static InstallError disk(const IoError& error) {
    return {"Could not write the game's files: " + error.text(), InstallErrorKind::Disk};
  }

  bool operator==(const InstallError&) const = default;
};

}  // namespace launcher_core
