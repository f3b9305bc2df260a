// End-to-end faults in the middle of an install, through the real window under Xvfb: the
// world stopped while a download runs, and the launcher killed with SIGKILL while one runs.
// The downloads go through a relay that holds them halfway, so the fault always lands there.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/envelope_signer.hpp"
#include "tests/world/e2e_support.hpp"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

class FaultRun : public Run {
 protected:
  // The partial downloads left in the game's folder.
  std::vector<std::string> parts() const {
    std::vector<std::string> found;
    for (const auto& name : test_support::names_in(game_root() / "downloads")) {
      if (name.ends_with(".part")) found.push_back(name);
    }
    return found;
  }
  // Every file of the installed version is there with the release's SHA-256.
  ::testing::AssertionResult installed_whole() const {
    const Json s = state();
    if (!s.is_object()) return ::testing::AssertionFailure() << "no state.json";
    const fs::path version = game_root() / "versions" / s.value("dir", "");
    for (const auto& file : s["release"]["files"]) {
      const fs::path path = version / file["path"].get<std::string>();
      if (!fs::is_regular_file(path)) return ::testing::AssertionFailure() << path << " is missing";
      if (test_support::sha256_hex(test_support::read_file(path)) != file["sha256"]) {
        return ::testing::AssertionFailure() << path << " is not the release's";
      }
    }
    if (test_support::names_in(game_root() / "versions") != std::vector<std::string>{s.value("dir", "")}) {
      return ::testing::AssertionFailure() << "versions/ holds more than the installed version";
    }
    return ::testing::AssertionSuccess();
  }
  // Starts an install and waits until the relay holds it with part of the game received.
  // Where `world` was last asked to resume a game file with a range (and did): the range's
  // first byte; 0 when no download resumed.
  static std::uint64_t resumed_from(const World& world) {
    std::uint64_t from = 0;
    for (const auto& object : requests_to(world, "releaseHost", "GET", "/objects/")) {
      const std::string range = object.value("range", "");
      if (range.starts_with("bytes=") && object["status"] == 206) from = std::stoull(range.substr(6));
    }
    return from;
  }
  static std::string object_requests(const World& world) {
    std::string out;
    for (const auto& object : requests_to(world, "releaseHost", "GET", "/objects/")) out += object.dump() + "\n";
    return out;
  }
  bool install_held_halfway(Launcher& launcher) {
    relay_->allow(1'000'000);
    if (!launcher.click("primary-Install")) return false;
    return launcher.wait_for(installing_halfway) && eventually([&] { return relay_->holding(); });
  }
};

TEST_F(FaultRun, TheWorldStoppedMidInstallShowsTheErrorAndALaterInstallResumes) {
  // A second world to come back to: same release key and the same game files, other CA.
  World later(temp_ / "world-later");
  ASSERT_EQ(later.text("releaseKeyId"), world_->text("releaseKeyId"));
  const fs::path cas = temp_ / "cas.pem";
  test_support::write_file(cas, test_support::read_file(world_->text("caFile")) + test_support::read_file(later.text("caFile")));
  Services services = through_relay();
  services.ca = cas;
  Launcher& launcher = start(services);
  ASSERT_TRUE(sign_in_by_keys(launcher, "player@orvane.test", world_->player_password())) << launcher.dump();
  ASSERT_TRUE(install_held_halfway(launcher)) << launcher.dump();
  launcher.screenshot("install-before-world-stops");

  world_->stop();
  relay_->cut();
  relay_->allow(-1);
  ASSERT_TRUE(launcher.wait_for_element("primary-Install")) << launcher.dump();
  const std::string detail = launcher.frame().text_of("detail");
  EXPECT_NE(detail.find("The download from 127.0.0.1 stopped"), std::string::npos) << detail;
  launcher.screenshot("install-world-stopped");
  EXPECT_FALSE(fs::exists(game_root() / "state.json"));
  EXPECT_TRUE(test_support::names_in(game_root() / "versions").empty());
  ASSERT_EQ(parts().size(), 1u) << "what was received stays for the next attempt";
  EXPECT_GT(fs::file_size(game_root() / "downloads" / parts().front()), 0u);

  relay_->point_to(later.release_port());
  const std::uint64_t before = relay_->bytes_to_launcher();
  ASSERT_TRUE(launcher.click("primary-Install"));
  ASSERT_TRUE(launcher.wait_for_element("primary-Play")) << launcher.dump();
  EXPECT_EQ(installed_version(), "1.0.0");
  EXPECT_TRUE(installed_whole());
  EXPECT_TRUE(parts().empty());
  EXPECT_GT(resumed_from(later), 500'000u) << object_requests(later);
  EXPECT_LT(relay_->bytes_to_launcher() - before, game_size() - 500'000) << "the download started over";
  EXPECT_TRUE(covers_drawn(launcher, "install-resumed"));
}

TEST_F(FaultRun, TheLauncherKilledMidInstallAndMidUpdateLeavesTheGameInstallableAndWhole) {
  const Services services = through_relay();
  Launcher& first = start(services);
  ASSERT_TRUE(sign_in_by_keys(first, "player@orvane.test", world_->player_password())) << first.dump();
  ASSERT_TRUE(install_held_halfway(first)) << first.dump();
  first.kill_hard();
  relay_->allow(-1);
  EXPECT_FALSE(fs::exists(game_root() / "state.json"));
  EXPECT_TRUE(test_support::names_in(game_root() / "versions").empty());

  // Started again: still signed in, still installable, and the install picks up the part.
  Launcher& second = start(services);
  ASSERT_TRUE(second.wait_for_element("primary-Install")) << second.dump();
  EXPECT_TRUE(covers_drawn(second, "after-kill-installable"));
  ASSERT_TRUE(second.click("primary-Install"));
  ASSERT_TRUE(second.wait_for_element("primary-Play")) << second.dump();
  EXPECT_TRUE(installed_whole());
  EXPECT_GT(resumed_from(*world_), 500'000u) << object_requests(*world_);

  // Killed while an update waits on the host: the installed version stays as it was.
  world_->signal(SIGUSR1);
  world_->line_starting("published ember-tide 1.1.0");
  Launcher& third = start(services);
  ASSERT_TRUE(third.wait_for_element("primary-Update")) << third.dump();
  relay_->allow(0);
  ASSERT_TRUE(third.click("primary-Update"));
  ASSERT_TRUE(third.wait_for_text("Updating")) << third.dump();
  third.screenshot("update-before-kill");
  third.kill_hard();
  relay_->allow(-1);
  EXPECT_EQ(installed_version(), "1.0.0");
  EXPECT_TRUE(installed_whole());

  Launcher& fourth = start(services);
  ASSERT_TRUE(fourth.wait_for_element("primary-Update")) << fourth.dump();
  EXPECT_TRUE(fourth.wait_for_text("Version 1.0.0 installed · 1.1.0 is available")) << fourth.dump();
  ASSERT_TRUE(fourth.click("primary-Update"));
  ASSERT_TRUE(eventually([&] { return installed_version() == "1.1.0"; })) << fourth.dump();
  EXPECT_TRUE(fourth.wait_for_text("Version 1.1.0 · up to date")) << fourth.dump();
  EXPECT_TRUE(installed_whole());
  fourth.screenshot("update-after-kill");
}

}  // namespace
