#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/base/io_error.hpp"
#include "platform/runtime/cancellation.hpp"
#include "platform/runtime/task.hpp"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

// SHA-256 digests and their text form: 64 lowercase hex digits, the form every
// file check and content address of the release host uses.
namespace launcher_core::hash {

using Digest = std::array<std::uint8_t, 32>;

// Asked before every read of a file; returning true stops the hashing.
using CancelCheck = std::function<bool()>;

// Bytes of one read of a file; one buffer of this size serves a whole call.
inline constexpr std::size_t kReadSize = 1 << 20;

// Two lowercase hex digits per byte, high nibble first; empty for no bytes.
std::string hex(std::span<const std::uint8_t> bytes);
std::string hex(std::string_view bytes);

Digest sha256(std::span<const std::uint8_t> bytes);
Digest sha256(std::string_view bytes);
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// A running SHA-256 state. It may be moved to another thread and fed further.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);

  // A state of its own with the same bytes fed, to finish while this one goes on.
  Sha256 copy() const;

  // Ends the state; it cannot be fed afterwards.
  Digest finish() &&;
  std::string finish_hex() && { return hex(std::move(*this).finish()); }

 private:
  struct ContextFree {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
};

// Feeds what `fd` reads, from where it stands to its end, to `state`, `read_size` bytes
// at most per read; the number of bytes fed. `cancelled`, when given, is asked before
// every read (the one that finds the end included); when it answers true the call stops
// with IoError::interrupted(). Reads interrupted by a signal are retried. Blocking.
tl::expected<std::uint64_t, IoError> feed_descriptor(int fd, Sha256& state, const CancelCheck& cancelled = {},
                                                     std::size_t read_size = kReadSize);

// Feeds the whole content of a regular file to `state`, as feed_descriptor does. Anything
// else (a FIFO, a device) is refused at once, as open_regular_for_reading refuses it.
tl::expected<void, IoError> feed_file(const std::filesystem::path& path, Sha256& state,
                                      const CancelCheck& cancelled = {});

// The SHA-256 hex text of a file's whole content. Blocking; see feed_file.
tl::expected<std::string, IoError> file_sha256(const std::filesystem::path& path,
                                               const CancelCheck& cancelled = {});

// file_sha256 on the runtime's blocking pool, for runtime tasks; the token is
// asked before every read. A step the pool cannot complete gives
// IoError::other("background task failed").
platform::runtime::Task<tl::expected<std::string, IoError>> file_sha256_async(
    std::filesystem::path path, std::optional<platform::runtime::CancellationToken> cancel = std::nullopt);

}  // namespace launcher_core::hash
