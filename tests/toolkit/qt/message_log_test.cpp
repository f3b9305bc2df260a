// Qt's own messages as records of the launcher's log, in the test program's application
// (which installs the handler as the launcher's does): their targets and levels, what standard
// error shows of a text that reached Qt from outside, and a fatal message's end.
#include "toolkit/qt/message_log.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QtGlobal>

#include "tests/support/log_capture.hpp"
#include "tests/support/stream_in_file.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/toolkit/qt/qt_support.hpp"

namespace {

Q_LOGGING_CATEGORY(lcQpaOrvaneTest, "qt.qpa.orvanetest")
Q_LOGGING_CATEGORY(lcOther, "orvane.other")

// The lines of `text`.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

TEST(QtMessageLog, EachMessageIsARecordOfItsCategorysTargetAtItsLevel) {
  auto& qt = test_support::LogCapture::of({"qt", "qt::qpa::orvanetest", "qt::orvane::other"});
  qt.clear();
  qWarning("a warning %d", 1);
  qCritical("a critical message");
  qInfo("an info");
  qDebug("a debug message, below the default level");
  qCWarning(lcQpaOrvaneTest) << "a platform plugin's warning";
  qCInfo(lcOther, "a category of another library");
  EXPECT_EQ(qt.lines(), (std::vector<std::string>{"warning a warning 1", "error a critical message", "info an info",
                                                  "warning a platform plugin's warning",
                                                  "info a category of another library"}));
}

// A line break, bidirectional controls and a C1 control that reached Qt in a text from
// outside, and the offscreen platform's own warning about an address it does not open,
// which holds the address decoded: one escaped line each, none of them raw.
TEST(QtMessageLog, StandardErrorShowsEachMessageAsOneEscapedRecord) {
  test_support::TempDir dir;
  const auto file = dir / "stderr";
  {
    const test_support::StreamInFile captured(STDERR_FILENO, file);
    qWarning("page \u202eevil\u2066 here\u2028next\u0085line\nforged");
    ASSERT_EQ(QGuiApplication::platformName(), "offscreen");
    EXPECT_FALSE(qt_test::app().open_url("https://127.0.0.1:8443/start?q=%E2%80%AEa%E2%81%A6b%E2%80%A8c%C2%85d"));
  }
  const std::string written = test_support::read_file(file);
  for (const std::string raw : {"\u202e", "\u2066", "\u2028", "\u0085"}) {
    EXPECT_EQ(written.find(raw), std::string::npos) << written;
  }
  const std::vector<std::string> lines = lines_of(written);
  ASSERT_EQ(lines.size(), 2u) << written;
  EXPECT_NE(lines[0].find(" WARN  qt] page \\u{202e}evil\\u{2066} here\\u{2028}next\\u{85}line\\nforged"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(" WARN  qt] "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("q=\\u{202e}a\\u{2066}b\\u{2028}c\\u{85}d"), std::string::npos)
      << "Qt's warning holds the address decoded: " << lines[1];
}

// Qt ends the process once the record is written, as it does without a handler.
TEST(QtMessageLogDeathTest, AFatalMessageIsWrittenAndEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(qFatal("the end\u2028of it"), ::testing::KilledBySignal(SIGABRT),
              "ERROR qt\\] the end\\\\u\\{2028\\}of it");
}

}  // namespace
