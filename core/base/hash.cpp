/*
 * Computes SHA-256 over memory, descriptors and files, with OpenSSL's EVP context doing the digest
 * work. The one-shot functions and the file functions go through the same Sha256 object: construct
 * it, update it as often as needed, then finish it once. Files are fed one buffer at a time, so
 * memory use does not grow with file size. The async variant runs the blocking file hash on the
 * pool and folds a pool failure into the same IoError result.
 */
#include "core/base/hash.hpp"

#include <errno.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "core/base/files.hpp"
#include "platform/programming_error.hpp"
#include "platform/runtime/blocking.hpp"

namespace launcher_core::hash {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}


}  // namespace

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The high nibble picks the first digit and the low one the second: 0xaf gives index 10, then
    // 15, so "af".
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

std::string hex(std::string_view bytes) { return hex(as_bytes(bytes)); }

Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256 state;
  state.update(bytes);
  return std::move(state).finish();
}

Digest sha256(std::string_view bytes) { return sha256(as_bytes(bytes)); }

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return hex(sha256(bytes)); }

std::string sha256_hex(std::string_view bytes) { return hex(sha256(bytes)); }

void Sha256::ContextFree::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  platform::expect(context_ != nullptr && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1,
                   "the system has SHA-256");
}

// Moving leaves the source with a null context_, the same mark finish() leaves, and update, copy
// and finish check for it.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  platform::expect(context_ != nullptr, "a finished SHA-256 state is not fed");
  // EVP_DigestUpdate on a live SHA-256 context fails only on misuse.
  EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) { update(as_bytes(bytes)); }

Sha256 Sha256::copy() const {
  platform::expect(context_ != nullptr, "a finished SHA-256 state is not copied");
  // The new context's own start state is overwritten by the copy, after which the two states can
  // be fed and finished independently.
  Sha256 copied;
  platform::expect(EVP_MD_CTX_copy_ex(copied.context_.get(), context_.get()) == 1, "a SHA-256 state copies");
  return copied;
}

Digest Sha256::finish() && {
  platform::expect(context_ != nullptr, "a finished SHA-256 state is not fed");
  Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
  context_.reset();
  return digest;
}

tl::expected<std::uint64_t, IoError> feed_descriptor(int fd, Sha256& state, const CancelCheck& cancelled,
                                                     std::size_t read_size) {
  // read_size must be above zero: a read of 0 bytes returns 0, which the loop takes for the end of
  // the file. The buffer may start uninitialised because only the bytes just read are passed on.
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(read_size);
  std::uint64_t fed = 0;
  for (;;) {
    // An empty std::function throws when called, so it is tested first. Bytes fed before a stop or
    // a read error stay in state, so after an error the caller must not take its digest for the
    // whole file's.
    if (cancelled && cancelled()) return tl::unexpected(IoError::interrupted());
    // A signal that landed during the read says nothing about the disk: read again.
    const ssize_t count = retrying([&] { return ::read(fd, buffer.get(), read_size); });
    if (count < 0) return tl::unexpected(IoError::from_errno(errno));
    if (count == 0) return fed;
    state.update({buffer.get(), static_cast<std::size_t>(count)});
    fed += static_cast<std::uint64_t>(count);
  }
}

tl::expected<void, IoError> feed_file(const std::filesystem::path& path, Sha256& state,
                                      const CancelCheck& cancelled) {
  // Only a regular file: a FIFO would wait for a writer, a device might never end.
  const auto opened = open_regular_for_reading(path);
  if (!opened) return tl::unexpected(opened.error());
  auto fed = feed_descriptor(opened->fd.get(), state, cancelled);
  if (!fed) return tl::unexpected(std::move(fed.error()));
  return {};
}

tl::expected<std::string, IoError> file_sha256(const std::filesystem::path& path, const CancelCheck& cancelled) {
  Sha256 state;
  auto fed = feed_file(path, state, cancelled);
  if (!fed) return tl::unexpected(std::move(fed.error()));
  return std::move(state).finish_hex();
}

platform::runtime::Task<tl::expected<std::string, IoError>> file_sha256_async(
    std::filesystem::path path, std::optional<platform::runtime::CancellationToken> cancel) {
  // Made before it is awaited: g++ 12 destroys temporaries inside a co_await expression twice.
  auto hashing = platform::runtime::spawn_blocking(
      [path = std::move(path), cancel = std::move(cancel)]() -> tl::expected<std::string, IoError> {
        if (!cancel) return file_sha256(path);
        return file_sha256(path, [&cancel] { return cancel->is_cancelled(); });
      });
  auto hashed = co_await std::move(hashing);
  // Two results are nested: the outer one tells whether the pool completed the step, the inner one
  // whether the file was hashed.
  if (!hashed) co_return tl::unexpected(IoError::background_failure());
  co_return std::move(*hashed);
}

}  // namespace launcher_core::hash
