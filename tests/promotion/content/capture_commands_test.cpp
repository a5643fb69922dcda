// The capture themes through the picture commands, against the Quark
// drive's fake and a scripted DevTools endpoint: the capture replaces the
// painting (no split data is asked for), a failed capture leaves no file
// in the picture folder, and only the captures reset the cancel flag.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "browser/automation_control.hpp"
#include "fakes/chromium_instance.hpp"
#include "fakes/devtools_fake.hpp"
#include "fakes/manual_clock.hpp"
#include "drives/baidu/baidu_share_pages.hpp"
#include "promotion/content/picture_commands.hpp"
#include "promotion/content/quark_fake_fixture.hpp"

namespace lumdra::promotion::content {
namespace {

namespace fs = std::filesystem;
using lumdra::testing::FakeDevtools;

// Runs the picture commands with a browser whose navigation is scripted to fail, next to painted
// runs that need no browser. The fixture joins the drive's fake, the DevTools fake and a picture
// folder of its own, and the tests then look at the error text, the files left behind and the
// requests sent. The cancel flag is shared by the whole process, so tests set it on purpose and
// the fixture clears it afterwards.
Json files(int n) {
  Json items = Json::array();
  for (int i = 0; i < n; ++i) items.push_back({{"name", "f" + std::to_string(i) + ".txt"}, {"size", 1}});
  return items;
}

class CaptureCommands : public testing::QuarkFake {
 protected:
  void SetUp() override {
    QuarkFake::SetUp();
    // Process id and test name keep parallel runs apart; the removal below clears what an earlier
    // run with the same id left.
    root_ = fs::temp_directory_path() / ("lumdra-captures-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // The failure is placed at navigation, so a capture has to get as far as the DevTools endpoint
    // before it ends, and its error carries this code and message.
    devtools_.on_method("Page.navigate",
                        [](const Json& c) { return FakeDevtools::error(c, {{"code", -1}, {"message", "no"}}); });
    lumdra::testing::use_clock_and_log(capture_env_, clock_, console_);
    // The shell is an executable that exists on POSIX systems and fills the browser's place; the
    // port below leads to the scripted endpoint.
    config_.executable_path = "/bin/sh";
    config_.user_data_dir = (profile_root_.path() / "capture").string();
    config_.debug_port = devtools_.port();
  }
  void TearDown() override {
    // Without this, a test that leaves the flag set would hand a pending stop to the next one.
    browser::reset_automation_cancel();
    fs::remove_all(root_);
    QuarkFake::TearDown();
  }
  std::size_t pictures() const {
    const fs::path folder = root_ / "generated_images";
    // A missing folder counts as no pictures; iterating over it would throw.
    if (!fs::exists(folder)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  FakeDevtools devtools_;
  lumdra::testing::ManualClock clock_;
  lumdra::testing::LogLines console_;
  capture::CaptureEnv capture_env_;
  ::lumdra::testing::TempFolder profile_root_;
  browser::EdgeConfig config_;
  fs::path root_;
};

TEST_F(CaptureCommands, QuarkCaptureThemeDrivesTheBrowserAndLeavesNoFileWhenItFails) {
  browser::request_automation_cancel();  // a stop meant for earlier work
  PromotionImageArgs args{add_share(files(3)), "", false, "", "native_quark", "", config_};
  const auto reply = promotion_image(pages_, env_, root_, args, capture_env_);
  ASSERT_FALSE(reply.ok());
  // Reaching the navigation error also shows that the stop requested above did not end this run:
  // the capture reset it first.
  EXPECT_EQ(reply.error(), R"(打开分享页失败: 协议错误: CDP 错误: {"code":-1,"message":"no"})");
  EXPECT_EQ(pictures(), 0u);
  // Only the share reading's own token: a painted picture of three entries
  // would ask again for its second pane.
  std::size_t tokens = 0;
  // Each comparison adds 0 or 1 to the count.
  for (const auto& request : sent()) tokens += request.path.ends_with("/token");
  EXPECT_EQ(tokens, 1u);
}

TEST_F(CaptureCommands, PaintedPicturesLeaveTheCancelFlagAlone) {
  browser::request_automation_cancel();
  PromotionImageArgs quark{add_share(files(12)), "", false, "", "default", ""};
  const auto painted = promotion_image(pages_, env_, root_, quark, capture_env_);
  ASSERT_TRUE(painted.ok()) << painted.error();
  EXPECT_TRUE((*painted)["success"].get<bool>());
  ListedPictureArgs baidu{"https://pan.example/s/1x", "", "标题", {"a.txt"}, std::nullopt, std::nullopt, false, "",
                          "win7"};
  ASSERT_TRUE(listed_promotion_image(drives::baidu_share_pages(), root_, baidu, capture_env_).ok());
  // The flag was set before both paintings and is still set, so neither command reset it, and
  // neither was stopped by it.
  EXPECT_TRUE(browser::automation_cancelled());
}

TEST_F(CaptureCommands, BaiduCaptureThemeTakesNoNamesAndLeavesNoFileWhenItFails) {
  // Title and names are empty, which the painted themes refuse; here the run goes on to the
  // browser and fails at navigation.
  ListedPictureArgs args{"https://pan.example/s/1x", "", "", {}, std::nullopt, std::nullopt, false, "", "native_baidu",
                         config_};
  const auto reply = listed_promotion_image(drives::baidu_share_pages(), root_, args, capture_env_);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), R"(打开分享页失败: 协议错误: CDP 错误: {"code":-1,"message":"no"})");
  EXPECT_EQ(pictures(), 0u);
}

}  // namespace
}  // namespace lumdra::promotion::content
