#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/envelope_signer.hpp"
#include "tests/support/temp_dir.hpp"

namespace test_support {

// A release host as the launcher meets it: nginx (HTTPS with the test CA, HTTP/1.1
// and HTTP/2, byte ranges as nginx serves them) on 127.0.0.1 at a free port (at
// `preferred_port` when that one is free), serving a tree in a temporary folder:
//   catalog.json                               a signed catalog
//   games/{game}/{channel}/{platform}.json     signed releases
//   objects/{first two hex}/{sha256}           file contents
// Started by the constructor (which waits until it accepts connections) and stopped
// by the destructor. Files may be published or changed at any time; nginx reads
// them per request. Documents are signed with `signer()` (EnvelopeSigner's default
// seed unless another signer is given, e.g. rfc8032_key1().signer() from test_keys.hpp),
// so tests trust host.signer().public_key_pem().
//
//   test_support::ReleaseHost host;
//   std::string sha = host.publish_object("file bytes");
//   host.publish_release("g", "stable", "linux-x64", release_json);   // signed
//   host.put("catalog.json", "not an envelope");                        // as it stands
//   store_root = host.root_url();            // "https://127.0.0.1:PORT/"
//   client trusts test_support::test_ca().ca_file
//
// With `request_log`, nginx appends one JSON line per answered request to that file:
//   {"time":"…","method":"GET","path":"/catalog.json","status":200,"range":"bytes=5-",
//    "bytes":1234,"protocol":"HTTP/2.0","userAgent":"OrvaneLauncher/0.1.140"}
// ("bytes": body bytes sent; fewer than the file's size when the client went away).
// With `object_rate`, each answer from objects/ is sent at that many bytes a second.
//
// Failures to start throw platform::ProgrammingError, naming nginx's error log.
// One answered request of a release host's request log.
struct LoggedRequest {
  std::string path;
  int status = 0;
  std::string range;        // the Range header as sent; empty without one
  std::uint64_t bytes = 0;  // body bytes sent
};

// The requests the log holds so far, in the order they were answered; none when there
// is no log yet.
std::vector<LoggedRequest> read_request_log(const std::filesystem::path& request_log);

// Of those, the answers from objects/ (file contents): the body bytes sent.
std::uint64_t object_bytes(const std::vector<LoggedRequest>& requests);

class ReleaseHost {
 public:
  explicit ReleaseHost(EnvelopeSigner signer = EnvelopeSigner(),
                       std::optional<std::filesystem::path> request_log = std::nullopt, std::size_t object_rate = 0,
                       std::uint16_t preferred_port = 0);
  ~ReleaseHost();
  ReleaseHost(const ReleaseHost&) = delete;
  ReleaseHost& operator=(const ReleaseHost&) = delete;

  std::uint16_t port() const { return port_; }
  std::string root_url() const;                      // "https://127.0.0.1:PORT/"
  std::string url(std::string_view relative) const;  // root_url() + relative
  const std::filesystem::path& tree() const { return tree_; }
  const EnvelopeSigner& signer() const { return signer_; }

  // Signs the document text and writes the envelope to catalog.json.
  void publish_catalog(std::string_view catalog_json) const;
  // Signs the document text and writes the envelope to games/{game}/{channel}/{platform}.json.
  void publish_release(std::string_view game, std::string_view channel, std::string_view platform,
                       std::string_view release_json) const;
  // Writes the content to objects/{xx}/{sha256}; returns the SHA-256 text (64 lowercase hex).
  std::string publish_object(std::string_view content) const;
  // Writes any file below the tree exactly as given; removes one.
  void put(const std::filesystem::path& relative, std::string_view bytes) const;
  void remove(const std::filesystem::path& relative) const;

  // Relative paths of the layout.
  static std::string release_path(std::string_view game, std::string_view channel, std::string_view platform);
  static std::string object_path(std::string_view sha256);

 private:
  bool start_on(std::uint16_t port);
  void stop();

  EnvelopeSigner signer_;
  std::optional<std::filesystem::path> request_log_;
  std::size_t object_rate_ = 0;
  TempDir dir_;
  std::filesystem::path tree_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace test_support
