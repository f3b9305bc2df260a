// Checks that the shared test servers really behave as the other tests assume.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/release_host.hpp"
#include "tests/support/scripted_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"

namespace {

using test_support::Answer;
using test_support::ScriptedServer;
using namespace std::chrono_literals;

// What one transfer left behind. The body keeps bytes that arrived before a failure, so tests can
// check it alongside an error code.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  long http_version = 0;
  std::string body;
};

struct FetchOptions {
  // Evaluated whenever options are made with defaults, so the first such object in the process
  // creates the test CA.
  std::string ca_file = test_support::test_ca().ca_file.string();
  std::string range;
  std::string post_body;
  bool post = false;
  bool http2 = false;
  long timeout_ms = 10000;
};

// libcurl may deliver one body in several calls, so the data is appended. Returning any other
// count than the one offered would abort the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Makes one blocking request on a handle of its own, so no connection is reused between calls.
// Failures are returned in the code instead of ending the test, and the status stays 0 when no
// response came.
Fetched fetch(const std::string& url, const FetchOptions& options = {}) {
  Fetched result;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  // Drops any certificate folder libcurl was built to use, so the CA file alone decides what is
  // trusted.
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  // The wildcard bypasses proxies for all hosts, even when the environment names one, so requests
  // reach the local server directly.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.timeout_ms);
  // HTTP/2 is only offered during the TLS handshake and may fall back to 1.1, which is why the
  // version actually used is recorded.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, options.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  if (!options.range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, options.range.c_str());
  if (options.post) {
    // libcurl keeps this pointer without copying, so the options must outlive the transfer, as
    // they do here.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.post_body.c_str());
    // Without an explicit size libcurl would measure up to the first NUL and send one byte of
    // "a\0b" instead of three.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(options.post_body.size()));
  }
  result.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &result.http_version);
  curl_easy_cleanup(curl);
  return result;
}

// Two answers are queued for three fetches, because the untrusting client gives up in the
// handshake before it sends a request.
TEST(TestCaTest, ServerIsTrustedOnlyThroughTheTestCa) {
  ScriptedServer server;
  server.enqueue(Answer::ok("trusted"));
  server.enqueue(Answer::ok("again"));

  Fetched verified = fetch(server.url("/"));
  EXPECT_EQ(verified.code, CURLE_OK) << curl_easy_strerror(verified.code);
  EXPECT_EQ(verified.body, "trusted");

  // The system's trust store does not know the test CA: the handshake must fail.
  FetchOptions untrusted;
  untrusted.ca_file = "/etc/ssl/certs/ca-certificates.crt";
  // The bundle's path differs between systems, so this part runs only where the file exists.
  if (std::filesystem::exists(untrusted.ca_file)) {
    EXPECT_EQ(fetch(server.url("/"), untrusted).code, CURLE_PEER_FAILED_VERIFICATION);
  }

  // "localhost" is in the certificate as well as 127.0.0.1.
  Fetched by_name = fetch("https://localhost:" + std::to_string(server.port()) + "/");
  EXPECT_EQ(by_name.code, CURLE_OK) << curl_easy_strerror(by_name.code);
}

TEST(ScriptedServerTest, RecordsTheExactRequest) {
  ScriptedServer server;
  server.enqueue(Answer::status(201, "made"));
  FetchOptions options;
  options.post = true;
  // The explicit length keeps the embedded NUL; built from the bare literal, the string would end
  // after "a".
  options.post_body = std::string("a\0b", 3);
  Fetched fetched = fetch(server.url("/v1/things?x=1"), options);
  ASSERT_EQ(fetched.code, CURLE_OK) << curl_easy_strerror(fetched.code);
  EXPECT_EQ(fetched.status, 201);
  EXPECT_EQ(fetched.body, "made");

  ASSERT_EQ(server.request_count(), 1u);
  const test_support::RecordedRequest request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/things?x=1");
  EXPECT_EQ(request.path(), "/v1/things");
  EXPECT_EQ(request.body, std::string("a\0b", 3));
  EXPECT_EQ(request.header("content-length"), "3");
  // The request line is 30 characters long, its line break included, so this compares the whole
  // line.
  EXPECT_EQ(request.raw.substr(0, 30), "POST /v1/things?x=1 HTTP/1.1\r\n");
  // Seven characters are the four that end the headers and the three of the body, which shows that
  // nothing follows the body.
  EXPECT_EQ(request.raw.substr(request.raw.size() - 7), std::string("\r\n\r\na\0b", 7));
}

TEST(ScriptedServerTest, ScriptedMisbehaviourReachesTheClient) {
  struct Case {
    const char* name;
    Answer answer;
    CURLcode code;
    std::string body;
  };
  // The failing cases still list the bytes that must arrive first: "short body" promises 10 and
  // sends 3, so libcurl reports a partial file but has delivered "abc". Closing before any
  // response gives CURLE_GOT_NOTHING, whereas a reset is a receive error.
  Case cases[] = {
      {"pieces", Answer::ok().piece("ab").piece("cd", 20ms), CURLE_OK, "abcd"},
      {"chunked", Answer::ok().chunked().piece("ab").piece("cd"), CURLE_OK, "abcd"},
      {"until close", Answer::ok("whole").until_close(), CURLE_OK, "whole"},
      {"raw", Answer::raw("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nraw"), CURLE_OK, "raw"},
      {"short body", Answer::ok("abc").declared_length(10), CURLE_PARTIAL_FILE, "abc"},
      {"stall", Answer::ok().declared_length(10).piece("ab").stall(), CURLE_OPERATION_TIMEDOUT, "ab"},
      {"reset", Answer::ok().declared_length(10).piece("ab").then_close(Answer::Close::Reset), CURLE_RECV_ERROR,
       "ab"},
      {"hang up", Answer::hang_up(), CURLE_GOT_NOTHING, ""},
      {"hang up with a reset", Answer::hang_up().then_close(Answer::Close::Reset), CURLE_RECV_ERROR, ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.enqueue(c.answer);
    FetchOptions options;
    // The stalled case ends only through this limit, so it is kept short, yet well above the 20 ms
    // pause in "pieces".
    options.timeout_ms = 500;
    Fetched fetched = fetch(server.url("/"), options);
    EXPECT_EQ(fetched.code, c.code) << curl_easy_strerror(fetched.code);
    EXPECT_EQ(fetched.body, c.body);
  }
}

TEST(ScriptedServerTest, HeldAnswerWaitsForTheGate) {
  ScriptedServer server;
  auto gate = std::make_shared<test_support::Gate>();
  // The handler holds its own reference to the gate, so the gate lives as long as the handler may
  // need it.
  server.on("/held", [gate](const test_support::RecordedRequest&) { return Answer::ok("late").held(gate); });
  Fetched fetched;
  std::thread client([&] { fetched = fetch(server.url("/held")); });
  ASSERT_TRUE(server.wait_for_requests(1));
  // Gives an answer that was sent too early time to reach the client.
  std::this_thread::sleep_for(50ms);
  // The client's result is assigned only when its fetch returns, so an empty body means that the
  // request is still held.
  EXPECT_TRUE(fetched.body.empty());
  gate->open();
  // The join must come before the next read, because the client thread writes the result.
  client.join();
  EXPECT_EQ(fetched.body, "late");
}

TEST(ScriptedServerTest, StopsWithAClientStillWaiting) {
  // The result and the thread are declared outside the block, so they outlive the server, which is
  // destroyed at the block's end while the client still waits.
  Fetched fetched;
  std::thread client;
  {
    ScriptedServer server;
    server.enqueue(Answer::silence());
    client = std::thread([&] { fetched = fetch(server.url("/")); });
    // Makes sure the request has arrived, so that the server stops with a client in flight and not
    // before it connects.
    ASSERT_TRUE(server.wait_for_requests(1));
  }
  client.join();
  EXPECT_NE(fetched.code, CURLE_OK);
}

TEST(ReleaseHostTest, ServesObjectsWithRangesOverHttp2) {
  test_support::ReleaseHost host;
  std::string sha = host.publish_object("0123456789");
  EXPECT_EQ(sha, "84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882");

  FetchOptions options;
  options.http2 = true;
  // An open-ended range starts at offset 4 and runs to the end: of the ten bytes, the first four
  // are skipped and six remain.
  options.range = "4-";
  // An object's path is the first two digits of its digest as a folder, followed by the whole
  // digest.
  Fetched part = fetch(host.url("objects/84/" + sha), options);
  ASSERT_EQ(part.code, CURLE_OK) << curl_easy_strerror(part.code);
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "456789");
  EXPECT_EQ(part.http_version, CURL_HTTP_VERSION_2_0);

  // Nothing was published under this path on the fresh host, so it must answer 404.
  EXPECT_EQ(fetch(host.url("games/g/stable/linux-x64.json")).status, 404);
}

TEST(ReleaseHostTest, PublishesSignedDocumentsAtTheirPaths) {
  test_support::ReleaseHost host;
  // Once C++ has read the literal, the JSON holds an escaped quote, an escaped newline and a
  // non-ASCII letter, which a wrong encoding step on the way into the envelope would change.
  std::string release = "{\"game\":\"g\",\"note\":\"a \\\"b\\\"\\n\u00e9\"}";
  host.publish_release("g", "stable", "linux-x64", release);
  host.publish_catalog("{\"kind\":\"catalog\"}");

  Fetched fetched = fetch(host.url("games/g/stable/linux-x64.json"));
  ASSERT_EQ(fetched.status, 200);
  // Comparing with a second envelope of the same text relies on the signer giving identical output
  // for identical input.
  EXPECT_EQ(fetched.body, host.signer().envelope(release));
  Fetched catalog = fetch(host.url("catalog.json"));
  ASSERT_EQ(catalog.status, 200);
  EXPECT_EQ(catalog.body, host.signer().envelope("{\"kind\":\"catalog\"}"));
}

}  // namespace
