// The program an address is opened with, chosen in Qt's order from executables in a folder
// that is the whole PATH, and the desktop the environment names.
#include "toolkit/qt/web_browser.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scoped_environment.hpp"
#include "tests/support/temp_dir.hpp"

namespace toolkit::qt {
namespace {

namespace fs = std::filesystem;

// The variables the choice reads.
const std::vector<std::string> kChoiceVariables = {"PATH",
                                                   "DEFAULT_BROWSER",
                                                   "BROWSER",
                                                   "XDG_CURRENT_DESKTOP",
                                                   "KDE_FULL_SESSION",
                                                   "GNOME_DESKTOP_SESSION_ID",
                                                   "DESKTOP_SESSION"};

// Each row fills a folder with programs, sets the environment, and compares what
// find_web_browser() picks with the expected program and its leading arguments.
TEST(WebBrowser, IsChosenInQtsOrderFromWhatPathHolds) {
  test_support::TempDir dir;
  const fs::path bin = dir / "bin";
  // A session file whose entry names the desktop, as DESKTOP_SESSION may point at one.
  dir.write("sessions/plasma.desktop", "[Desktop Entry]\nName=Plasma\nDesktopNames=KDE\n");
  // The variable gets the path without the .desktop ending of the file written above, so the
  // lookup has to add it.
  const std::string session_file = (dir / "sessions" / "plasma").string();
  // A file of a chosen name that cannot be run is passed over.
  dir.write("not-executable/xdg-open", "#!/bin/sh\n");

  struct Row {
    std::string name;
    std::vector<std::string> programs;  // executables in the PATH folder
    std::map<std::string, std::string> environment;
    std::optional<std::string> chosen;  // none: no program
    // Empty unless a row says otherwise; only the kfmclient row expects an argument before the
    // address.
    std::vector<std::string> leading = {};
  };
  // Most rows also hold a program that ranks lower than the expected one, so a wrong order shows:
  // opera, mozilla and firefox are listed first in one row, yet google-chrome has to win. The two
  // spellings "kde" and "KDE" both count, while "ubuntu:GNOME" is compared as a whole and matches
  // no desktop.
  const std::vector<Row> rows = {
      {"xdg-open before everything", {"xdg-open", "firefox", "named"}, {{"BROWSER", "named"}}, "xdg-open"},
      {"DEFAULT_BROWSER before BROWSER", {"a", "b", "firefox"}, {{"DEFAULT_BROWSER", "a"}, {"BROWSER", "b"}}, "a"},
      {"BROWSER when DEFAULT_BROWSER is empty", {"b", "firefox"}, {{"DEFAULT_BROWSER", ""}, {"BROWSER", "b"}}, "b"},
      {"a named program that is not there", {"firefox"}, {{"BROWSER", "gone"}}, "firefox"},
      {"KDE's opener", {"kde-open5", "kfmclient", "google-chrome"}, {{"XDG_CURRENT_DESKTOP", "kde"}}, "kde-open5"},
      {"Konqueror's, with exec", {"kfmclient", "google-chrome"}, {{"XDG_CURRENT_DESKTOP", "KDE"}}, "kfmclient",
       {"exec"}},
      {"KDE from KDE_FULL_SESSION", {"kde-open5", "firefox"}, {{"KDE_FULL_SESSION", "true"}}, "kde-open5"},
      {"KDE from a session file", {"kde-open5", "firefox"}, {{"DESKTOP_SESSION", session_file}}, "kde-open5"},
      {"GNOME's opener", {"gnome-open", "kde-open5", "firefox"}, {{"XDG_CURRENT_DESKTOP", "GNOME"}}, "gnome-open"},
      {"GNOME from DESKTOP_SESSION", {"gnome-open", "firefox"}, {{"DESKTOP_SESSION", "gnome"}}, "gnome-open"},
      {"no desktop's opener elsewhere", {"gnome-open", "kde-open5", "firefox"}, {{"XDG_CURRENT_DESKTOP", "XFCE"}},
       "firefox"},
      {"a desktop list is not GNOME", {"gnome-open", "firefox"}, {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, "firefox"},
      {"the browsers in their order", {"opera", "mozilla", "firefox", "google-chrome"}, {}, "google-chrome"},
      {"the last browser", {"opera"}, {}, "opera"},
      {"nothing", {"some-other-program"}, {{"BROWSER", ""}}, std::nullopt},
  };
  for (const Row& row : rows) {
    // The folder is built anew for each row, or a program of an earlier row could be found.
    fs::remove_all(bin);
    fs::create_directories(bin);
    for (const auto& program : row.programs) {
      const fs::path file = dir.write(bin / program, "#!/bin/sh\n");
      // The execute permission is what makes these candidates; a file without it is passed over.
      fs::permissions(file, fs::perms::owner_all);
    }
    std::map<std::string, std::string> environment = row.environment;
    // The folder with the xdg-open that cannot be run comes first in each row's PATH. If it were
    // accepted, it would win over the programs that the other rows expect.
    environment["PATH"] = (dir / "not-executable").string() + ":" + bin.string();
    // The whole list of variables is handed over along with the row's few values, so that the
    // desktop the test runs on does not influence the choice. The object lives to the end of the
    // loop body and so covers the lookup.
    const test_support::ScopedEnvironment set(kChoiceVariables, environment);

    const auto found = find_web_browser();
    if (!row.chosen) {
      // The message is built only when the check fails, that is when found holds a program, so
      // reading it there is valid.
      EXPECT_FALSE(found) << row.name << ": " << found->program;
      continue;
    }
    // Stops the test here when nothing was found, before the next lines read the result.
    ASSERT_TRUE(found) << row.name;
    EXPECT_EQ(found->program, bin / *row.chosen) << row.name;
    EXPECT_EQ(found->leading, row.leading) << row.name;
  }
}

}  // namespace
}  // namespace toolkit::qt
