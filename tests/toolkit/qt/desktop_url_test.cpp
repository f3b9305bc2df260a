// What the desktop's URL handler is given for an address: the URL Standard's serialized form,
// read by Qt to the scheme, host and port that form names, or nothing at all. The handler
// case needs a display: offscreen Qt opens no addresses, so the Xvfb test runs it under xcb.
#include "toolkit/qt/desktop_url.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <QGuiApplication>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/recording_opener.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/toolkit/qt/qt_support.hpp"

namespace {

struct Case {
  std::string given;
  std::optional<std::string> handed;  // none: not opened
};

// Read by the URL Standard and by Qt's lenient reading, each case's text names one host;
// the handler must get that host's address or nothing.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"https://127.0.0.1:8443/provider/start?flow=f1", "https://127.0.0.1:8443/provider/start?flow=f1"},
      // Host 127.0.0.1 for the URL Standard, evil.test for Qt's lenient reading.
      {"https://127.0.0.1:8443\\@evil.test/phish", std::nullopt},
      {"https://127.0.0.1:8443/@evil.test/phish", "https://127.0.0.1:8443/@evil.test/phish"},
      {"https://127.0.0.1:8443/a%5C@evil.test/", "https://127.0.0.1:8443/a%5C@evil.test/"},
      {"https://u%40evil.test:p%3a@127.0.0.1:8443/", "https://u%40evil.test:p%3A@127.0.0.1:8443/"},
      {"HTTPS://127.0.0.1:8443/a", std::nullopt},  // not the serialized form
      {"https://127.0.0.1:443/a", std::nullopt},
      {"https://127.0.0.1/p|q^r", std::nullopt},  // Qt reads it only by mending it
      {"https://127.0.0.1/?q={x}", std::nullopt},
      {"https://127.0.0.1/%", std::nullopt},
      {"https://a!$&'()*+,;=b.example/", std::nullopt},
      {"https://[::1]:8443/x", "https://[::1]:8443/x"},
      {"https://[::ffff:7f00:1]:8443/x", "https://[::ffff:127.0.0.1]:8443/x"},
      {"https://xn--bcher-kva.example/x", "https://xn--bcher-kva.example/x"},
      {"https://games.example/a%20b?c=%22d%22#e", "https://games.example/a%20b?c=%22d%22#e"},
      {"https://games.example/%41%7e", "https://games.example/A~"},
      {"https://games.example/?a#b#c", "https://games.example/?a#b%23c"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"not a url", std::nullopt},
  };
  return table;
}

TEST(DesktopUrl, TrickyAddressesAreHandedOnAsCheckedOrNotAtAll) {
  for (const Case& c : cases()) {
    const auto address = toolkit::qt::desktop_url(c.given);
    if (!c.handed) {
      EXPECT_FALSE(address) << c.given << " would be handed on as " << address->toEncoded().toStdString();
      continue;
    }
    ASSERT_TRUE(address) << c.given << ": " << address.error();
    EXPECT_EQ(address->toEncoded().toStdString(), *c.handed) << c.given;
  }
}

// Through the desktop's URL handler to a recording xdg-open first on PATH.
TEST(DesktopHandler, ReceivesEachAddressAsCheckedAndNothingElse) {
  if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "the offscreen platform opens no addresses";
  test_support::TempDir bin;
  const test_support::RecordingOpener opener(bin.path());
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", opener.path().c_str(), 1);
  ::unsetenv("DEFAULT_BROWSER");
  ::unsetenv("BROWSER");

  std::multiset<std::string> expected;
  for (const Case& c : cases()) {
    const auto opened = qt_test::app().open_url(c.given);
    EXPECT_EQ(opened.has_value(), c.handed.has_value()) << c.given;
    if (c.handed) expected.insert(*c.handed);
  }
  // Each handler is a process of its own: wait until every one has written its line.
  const auto lines = [&] {
    const std::vector<std::string> read = opener.opened();
    return std::multiset<std::string>(read.begin(), read.end());
  };
  for (int i = 0; i < 1000 && lines().size() < expected.size(); ++i) qt_test::spin(10);
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(lines(), expected);
}

}  // namespace
