/*
 * Drives a Store against HTTP servers the tests run themselves and compares results, error texts,
 * log records and the requests the server saw. The tables share one pattern: prepare the server's
 * answer, build a store on its address, run the fetch to its end on the fixture's runtime, then
 * look at the result and the requests. Release fetches pass a fetch error on unchanged and beyond
 * that check the signature, the JSON, the release rules and the match with what was asked for.
 * File hashing and address building are tested without a server.
 */
#include "core/store/store.hpp"

#include <errno.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/documents/schema.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/support/envelope_signer.hpp"
#include "tests/support/release_host.hpp"
#include "tests/support/scripted_server.hpp"
#include "tests/support/tcp_table.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_keys.hpp"

namespace launcher_core::store {
namespace {

using namespace std::chrono_literals;
using fixture::CapturedLog;
using fixture::StoreTest;
using test_support::Answer;
using test_support::ScriptedServer;
using test_support::TempDir;

TEST_F(StoreTest, FileSha256OnTheBlockingPool) {
  TempDir dir;
  // Five bytes past three multiples of kReadSize, so the content does not end on a multiple.
  const std::string content(3 * hash::kReadSize + 5, 'c');
  const auto file = dir.write("file", content);

  const auto plain = run(hash::file_sha256_async(file));
  ASSERT_TRUE(plain.has_value()) << plain.error().text();
  EXPECT_EQ(*plain, hash::sha256_hex(content));

  platform::runtime::CancellationToken token;
  // A token that nobody has cancelled must leave the digest as it is without one.
  const auto live = run(hash::file_sha256_async(file, token));
  EXPECT_EQ(live, plain);

  token.cancel();
  // The file is empty, so there is no content during which a cancel could be noticed. The
  // cancelled token must still win: the result is the interruption, not the digest of zero bytes.
  const auto cancelled = run(hash::file_sha256_async(dir.write("empty", ""), token));
  EXPECT_EQ(cancelled, tl::unexpected(IoError::interrupted()));

  const auto missing = run(hash::file_sha256_async(dir / "missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().os_code(), ENOENT);
}

// 64 characters, the length of a SHA-256 in hex. The first two, "ab", differ from the rest so that
// the directory below objects/ can be told apart in the expected address.
const std::string kSha = "ab" + std::string(62, '0');

TEST_F(StoreTest, AddressesLieBelowTheRootPath) {
  struct Case {
    std::string root;
    std::string catalog;
    std::string release;
    std::string object;
  };
  const std::vector<Case> cases = {
      {"https://host.example/base", "https://host.example/base/catalog.json",
       "https://host.example/base/games/g/stable/linux-x64.json", "https://host.example/base/objects/ab/" + kSha},
      {"https://host.example/base/", "https://host.example/base/catalog.json",
       "https://host.example/base/games/g/stable/linux-x64.json", "https://host.example/base/objects/ab/" + kSha},
      {"https://host.example/", "https://host.example/catalog.json",
       "https://host.example/games/g/stable/linux-x64.json", "https://host.example/objects/ab/" + kSha},
      {"https://host.example", "https://host.example/catalog.json",
       "https://host.example/games/g/stable/linux-x64.json", "https://host.example/objects/ab/" + kSha},
      {"https://HOST.example:8443/a/b?q#f", "https://host.example:8443/a/b/catalog.json",
       "https://host.example:8443/a/b/games/g/stable/linux-x64.json",
       "https://host.example:8443/a/b/objects/ab/" + kSha},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    auto store = make_store(c.root);
    EXPECT_EQ(store->catalog_url().href(), c.catalog);
    EXPECT_EQ(store->release_url("g", "stable", Platform::LinuxX64).href(), c.release);
    EXPECT_EQ(store->object_url(kSha).href(), c.object);
  }
  // A name is escaped as part of the path, so the space in "a b" becomes %20 instead of breaking
  // the address.
  auto store = make_store("https://host.example/");
  EXPECT_EQ(store->release_url("a b", "c", Platform::LinuxArm64).href(),
            "https://host.example/games/a%20b/c/linux-arm64.json");
}

TEST_F(StoreTest, ARootThatIsNoUrlIsRefused) {
  // Empty, without a scheme, and with a scheme but no host.
  for (const std::string root : {"", "not a url", "https://"}) {
    SCOPED_TRACE(root);
    auto store = Store::create(*runtime_.handle().executor(), root, {}, "OrvaneLauncher/test");
    ASSERT_FALSE(store.has_value());
    EXPECT_THAT(store.error(), testing::StartsWith(root + ": "));
    // The prefix alone would satisfy the check above, so a reason has to follow it. For the empty
    // root the prefix is just ": " and the error must be longer than 2 characters.
    EXPECT_GT(store.error().size(), root.size() + 2);
  }
}

// Every kind of answer a document fetch can meet, with what it gives and logs.
TEST_F(StoreTest, FetchDocumentAnswersAndTheirResults) {
  // Used on both sides of the boundary: this many bytes are accepted, and the same bytes plus one
  // more are refused.
  const std::string at_limit(kDocumentLimit, 'd');
  // A case that sets neither document nor message expects success with an empty optional, which is
  // how a 404 reads.
  struct Case {
    std::string name{};
    std::optional<Answer> answer{};         // none: nothing listens at the address
    // Invalid bytes come out as U+FFFD, one for each broken sequence and not one for each byte:
    // the lone ff gives one, the cut-off pair e2 82 also gives one, and the complete four-byte
    // character passes through unchanged.
    std::optional<std::string> document{};  // the text, when the fetch gives one
    std::optional<std::string> message{};   // none: success
    // Compared only when the case expects a message.
    InstallErrorKind kind = InstallErrorKind::Unreachable;
    bool warns = false;
    // Long enough to stay out of the way of the cases that are not about time; the two that are
    // lower it to 700ms.
    std::chrono::milliseconds deadline = 10s;
  };
  // Stands in the table as a marker, because the address holds a port that is known only once the
  // case's server runs. The check below puts the address in front of it.
  const std::string too_large = " is too large";  // after the whole address
  // The size limit is tested twice because there are two ways to pass it: a declared length is
  // refused although the body is only "small", while a chunked body declares nothing and has to be
  // counted as it comes. The last case sends pieces at about 0, 250, 500, 750 and 1000ms. No gap
  // reaches 700ms, so it times out only if the deadline covers the whole fetch and does not start
  // again with each piece.
  const std::vector<Case> cases = {
      {.name = "200", .answer = Answer::ok("{\"a\":1}"), .document = "{\"a\":1}"},
      {.name = "204 empty", .answer = Answer::status(204), .document = ""},
      {.name = "chunked", .answer = Answer::ok().chunked().piece("ab").piece("cd", 20ms), .document = "abcd"},
      {.name = "until close", .answer = Answer::ok("xyz").until_close(), .document = "xyz"},
      {.name = "invalid UTF-8 replaced",
       .answer = Answer::ok("a\xff" "b\xe2\x82" "c\xf0\x9f\x98\x80"),
       .document = "a\xef\xbf\xbd" "b\xef\xbf\xbd" "c\xf0\x9f\x98\x80"},
      {.name = "404 is no document", .answer = Answer::status(404, "missing")},
      {.name = "410", .answer = Answer::status(410), .message = "127.0.0.1 answered 410"},
      {.name = "500", .answer = Answer::status(500), .message = "127.0.0.1 answered 500"},
      {.name = "302 not followed", .answer = Answer::redirect(302, "/elsewhere"), .message = "127.0.0.1 answered 302"},
      {.name = "exactly the limit", .answer = Answer::ok(at_limit), .document = at_limit},
      {.name = "declared over the limit",
       .answer = Answer::ok("small").declared_length(kDocumentLimit + 1),
       .message = too_large,
       .kind = InstallErrorKind::Invalid},
      {.name = "counted over the limit",
       .answer = Answer::ok().chunked().piece(at_limit).piece("x"),
       .message = too_large,
       .kind = InstallErrorKind::Invalid},
      {.name = "body cut short",
       .answer = Answer::ok("abc").declared_length(10),
       .message = "Could not read from 127.0.0.1",
       .warns = true},
      {.name = "nobody listens", .message = "Could not reach 127.0.0.1", .warns = true},
      {.name = "no answer within the deadline",
       .answer = Answer::silence(),
       .message = "127.0.0.1 took too long to answer",
       .deadline = 700ms},
      {.name = "a body that keeps coming past the deadline",
       .answer = Answer::ok()
                     .piece("a")
                     .piece("b", 250ms)
                     .piece("c", 250ms)
                     .piece("d", 250ms)
                     .piece("e", 250ms),
       .message = "127.0.0.1 took too long to answer",
       .deadline = 700ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives outside the branch below so that it is still there to answer the fetch and to be asked
    // for its requests afterwards.
    std::optional<ScriptedServer> server;
    std::string root;
    if (c.answer) {
      server.emplace();
      server->enqueue(*c.answer);
      root = server->url("/");
    } else {
      // Destroyed at the end of this block, which leaves a well-formed address with a port where
      // the server no longer listens.
      ScriptedServer gone;
      root = gone.url("/");
    }
    Timeouts timeouts;
    timeouts.document = c.deadline;
    auto store = make_store(root, timeouts);
    const auto url = store->catalog_url();
    // Created after the store, so the lines checked below are those logged from the fetch on.
    CapturedLog log;

    const auto result = run(store->fetch_document(url));

    if (c.message) {
      ASSERT_FALSE(result.has_value());
      const std::string expected = *c.message == too_large ? url.href() + too_large : *c.message;
      EXPECT_EQ(result.error().message, expected);
      EXPECT_EQ(result.error().kind, c.kind);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      // Compares optionals, which keeps the empty text of a 204 apart from the missing document of
      // a 404.
      EXPECT_EQ(*result, c.document);
    }
    const auto lines = log.lines();
    if (c.warns) {
      // Exactly one record, at warning level and naming the full address, while the error message
      // shown to the user names just the host. Only a failed connection and a broken body warn;
      // refusals by status, size or deadline leave the log empty.
      EXPECT_THAT(lines, testing::ElementsAre(testing::StartsWith("warning " + url.href() + ": ")));
    } else {
      EXPECT_THAT(lines, testing::IsEmpty());
    }
    if (server) {
      // One request also means that the redirect was not followed and that no failure was tried
      // again.
      ASSERT_EQ(server->request_count(), 1u);
      const auto request = server->requests()[0];
      EXPECT_EQ(request.method, "GET");
      EXPECT_EQ(request.path(), "/catalog.json");
      EXPECT_EQ(request.header("User-Agent"), "OrvaneLauncher/test");
    }
  }
}

// Kept on one line because the tests derive error columns from its length, and with() searches it
// for exact pieces of text. A change here has to keep those pieces.
constexpr std::string_view kReleaseJson =
    R"({"schema":1,"kind":"release","game":"sample-game","channel":"stable","platform":"linux-x64","version":"1.4.2","publishedAt":"2026-11-07T19:19:08.000Z","launch":{"path":"bin/sample","args":["--windowed"]},"files":[{"path":"bin/sample","sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","size":3,"executable":true}]})";

// Gives the release text with the first occurrence of `from` replaced. Text that is not found
// throws; otherwise a case meant to differ would quietly test the unchanged release.
std::string with(std::string_view from, std::string_view to) {
  std::string text(kReleaseJson);
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("no such text in the release");
  return text.replace(at, from.size(), to);
}

// The store gets this one key, so an envelope from another signer has no trusted signature.
std::vector<signing::TrustedKey> keys_of(const test_support::EnvelopeSigner& signer) {
  return {*signing::TrustedKey::from_pem(signer.public_key_pem())};
}

TEST_F(StoreTest, FetchReleaseOpensReadsChecksAndMatches) {
  const test_support::EnvelopeSigner signer;
  // Signs correctly but with a key the store is not given, so the envelope is well formed and only
  // trust is lacking.
  const test_support::EnvelopeSigner stranger(test_support::rfc8032_key1().seed);
  const std::string not_understood = "The signed release is not one this launcher understands: ";
  struct Case {
    std::string name{};
    Answer answer;
    std::optional<std::string> message{};  // none: the release reads
    // Invalid is for text whose signature held but whose content is wrong. A bad signature or a
    // missing envelope is Untrusted, and a failed fetch keeps its Unreachable.
    InstallErrorKind kind = InstallErrorKind::Invalid;
  };
  // Error columns count from 1. With " x" appended, the space is at size + 1 and the x at size +
  // 2, which is the column reported. In {"schema":1} the closing brace is the 12th character,
  // where the missing field is noticed. The releases for another platform, game or channel carry a
  // good signature and differ in that one field, so only the comparison with the request can
  // refuse them.
  const std::vector<Case> cases = {
      {"signed and right", Answer::ok(signer.envelope(kReleaseJson))},
      {"whitespace after the document", Answer::ok(signer.envelope(std::string(kReleaseJson) + " \n\t\r\n"))},
      {"not signed by a trusted key", Answer::ok(stranger.envelope(kReleaseJson)),
       "No key this launcher trusts signed this document", InstallErrorKind::Untrusted},
      {"not an envelope", Answer::ok(std::string(kReleaseJson)),
       "The release host sent something that is not a signed document", InstallErrorKind::Untrusted},
      {"data after the document", Answer::ok(signer.envelope(std::string(kReleaseJson) + " x")),
       not_understood + "trailing characters at line 1 column " + std::to_string(kReleaseJson.size() + 2)},
      {"not a release", Answer::ok(signer.envelope(R"({"schema":1})")),
       not_understood + "missing field `kind` at line 1 column 12"},
      {"breaks a release rule", Answer::ok(signer.envelope(with(R"("schema":1)", R"("schema":2)"))),
       std::nullopt},  // message filled in below
      {"for another platform", Answer::ok(signer.envelope(with("linux-x64", "linux-arm64"))),
       "The release at sample-game/stable/linux-x64 is signed for somewhere else"},
      {"for another game", Answer::ok(signer.envelope(with(R"("game":"sample-game")", R"("game":"other-game")"))),
       "The release at sample-game/stable/linux-x64 is signed for somewhere else"},
      {"for another channel", Answer::ok(signer.envelope(with(R"("channel":"stable")", R"("channel":"beta")"))),
       "The release at sample-game/stable/linux-x64 is signed for somewhere else"},
      {"fetch errors come unchanged", Answer::status(503), "127.0.0.1 answered 503", InstallErrorKind::Unreachable},
  };
  // Schema 2 still parses; it is validate_release that refuses it. The expected text is taken from
  // that function, so this case checks that the store passes the rule's message on behind its own
  // prefix, not how the rule is worded.
  Release bad_schema = *read_release_document(with(R"("schema":1)", R"("schema":2)"));
  const std::string rule_message = not_understood + schema::validate_release(bad_schema).error();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.enqueue(c.answer);
    auto store = make_store(server.url("/"), {}, keys_of(signer));
    const auto result = run(store->fetch_release("sample-game", "stable", Platform::LinuxX64));
    // The case is found by its name. If the name changes in just one of the two places, the case
    // falls back to its empty message and expects success.
    const std::optional<std::string> message = c.name == "breaks a release rule" ? rule_message : c.message;
    if (message) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, *message);
      EXPECT_EQ(result.error().kind, c.kind);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      ASSERT_TRUE(result->has_value());

      // Both successful cases must equal the plain text read directly, so whitespace after the
      // document changes nothing.
      EXPECT_EQ(**result, *read_release_document(kReleaseJson));
    }
    ASSERT_EQ(server.request_count(), 1u);
    // The path comes from the arguments of the call, so it is the same in the cases whose signed
    // text names another place.
    EXPECT_EQ(server.requests()[0].path(), "/games/sample-game/stable/linux-x64.json");
  }
}

TEST_F(StoreTest, FetchReleaseFromTheReleaseHost) {
  test_support::ReleaseHost host;
  host.publish_release("sample-game", "stable", "linux-x64", kReleaseJson);
  auto store = make_store(host.root_url(), {}, keys_of(host.signer()));

  const auto found = run(store->fetch_release("sample-game", "stable", Platform::LinuxX64));
  ASSERT_TRUE(found.has_value()) << found.error().message;
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(**found, *read_release_document(kReleaseJson));

  // No release for that platform: nothing, and no error.
  const auto missing = run(store->fetch_release("sample-game", "stable", Platform::LinuxArm64));
  ASSERT_TRUE(missing.has_value()) << missing.error().message;
  EXPECT_FALSE(missing->has_value());

  // Nothing was published as a catalog, and that too is an empty result, not an error.
  const auto catalog = run(store->fetch_document(store->catalog_url()));
  ASSERT_TRUE(catalog.has_value());
  EXPECT_FALSE(catalog->has_value());
}

// A server may say something on a kept-alive connection while it lies idle: a 408 as it
// gives up on the connection, a TLS close_notify as it closes it. What it said answers
// neither the next release fetch nor the next object download: the request goes out on a
// new connection and gets its own answer.
TEST_F(StoreTest, WhatAnIdleConnectionHeardAnswersNoLaterRequest) {
  const test_support::EnvelopeSigner signer;
  const std::string object = "abc";  // the release's one file
  const std::string sha = hash::sha256_hex(object);
  const std::string object_path = "/objects/" + sha.substr(0, 2) + "/" + sha;
  struct Case {
    const char* name;
    std::function<Answer(Answer)> then;  // what follows the first answer on its connection
    // State codes as the Linux TCP table writes them: 01 is an established connection, 08 one
    // whose other end has closed while this end has not.
    const char* heard_in;                // the state the client's end shows once it heard it
  };
  // The first case leaves the connection open with an unasked answer waiting in it, so its state
  // alone does not give it away. The last one announces keep-alive and then closes, so the client
  // is told it may keep a connection that is about to end.
  const std::vector<Case> cases = {
      {"a 408, then kept open",
       [](Answer answer) { return answer.then_unasked(Answer::Unasked::RequestTimeout); }, "01"},
      {"a 408, then closed",
       [](Answer answer) { return answer.then_unasked(Answer::Unasked::RequestTimeout, Answer::Close::Clean); },
       "08"},
      {"a close_notify, then closed",
       [](Answer answer) { return answer.header("Connection", "keep-alive").then_close(Answer::Close::Clean); },
       "08"},
  };
  enum class Next { ReleaseFetch, ObjectDownload };
  // Returns nothing, as the ASSERT macros require. A failed one leaves only this run, and the loop
  // below goes on to the next combination.
  const auto after = [&](const Case& c, Next next) {
    ScriptedServer server;
    std::atomic<int> fetches{0};
    server.on("/games/sample-game/stable/linux-x64.json", [&](const test_support::RecordedRequest&) {
      Answer answer = Answer::ok(signer.envelope(kReleaseJson));
      // The old value is 0 for the first request alone, so a later release fetch gets a plain
      // answer with nothing following it.
      return fetches++ == 0 ? c.then(answer) : answer;
    });
    server.on(object_path, [&](const test_support::RecordedRequest&) { return Answer::ok(object); });
    auto store = make_store(server.url("/"), {}, keys_of(signer));
    const auto fetch = [&] { return run(store->fetch_release("sample-game", "stable", Platform::LinuxX64)); };
    const auto first = fetch();
    ASSERT_TRUE(first.has_value() && first->has_value());
    // Without this wait the next request could start before the unasked bytes or the close had
    // arrived, and the test would pass without having met the situation it is about.
    ASSERT_TRUE(test_support::wait_for_unread_bytes_to(server.port(), c.heard_in))
        << "the connection never showed what it heard";

    if (next == Next::ReleaseFetch) {
      const auto release = fetch();
      ASSERT_TRUE(release.has_value()) << release.error().message;
      ASSERT_TRUE(release->has_value());
      EXPECT_EQ(**release, *read_release_document(kReleaseJson));
    } else {
      // A new directory, so the download finds no earlier part file and has to fetch the whole
      // object.
      TempDir dir;
      const auto part = dir / "object.part";
      const auto downloaded = run(store->download_object(sha, object.size(), part, [](std::int64_t) {},
                                                         platform::runtime::CancellationToken()));
      ASSERT_TRUE(downloaded.has_value()) << downloaded.error().message;
      EXPECT_EQ(test_support::read_file(part), object);
    }
    const auto requests = server.requests();
    // The first fetch and the one that followed it; a request that reached the server a second
    // time would show here.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path(), next == Next::ReleaseFetch ? requests[0].path() : object_path);
    // The right content alone would not prove which connection carried it, so the server's own
    // record is compared.
    EXPECT_NE(requests[1].connection, requests[0].connection);
  };
  for (const Case& c : cases) {
    // Three cases times two kinds of request make six runs, each with its own server and store, so
    // no idle connection carries over from one to the next.
    for (const Next next : {Next::ReleaseFetch, Next::ObjectDownload}) {
      SCOPED_TRACE(std::string(c.name) + (next == Next::ReleaseFetch ? ", a release fetch" : ", an object download"));
      after(c, next);
    }
  }
}

}  // namespace
}  // namespace launcher_core::store
