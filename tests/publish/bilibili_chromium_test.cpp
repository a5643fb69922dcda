// One article through the whole command against headless chromium on a local
// editor page: the title and body the page received (blocks as paragraphs of
// their own) and the pasted picture's name, type (from its extension) and
// checksum as the page read them. Skipped when /usr/bin/chromium is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "browser/automation_control.hpp"
#include "browser/devtools_http.hpp"
#include "browser/page_ops.hpp"
#include "fakes/chromium_instance.hpp"
#include "fakes/manual_clock.hpp"
#include "publish/bilibili/bilibili_publisher.hpp"
#include "publish/support/publisher_test_support.hpp"

namespace lumdra::publish {
namespace {

using nlohmann::json;

using testing_support::sha256_hex;

TEST(BilibiliChromium, PostsTitleBodyBlocksAndPicture) {
  if (!testing::chromium_available()) GTEST_SKIP() << "no /usr/bin/chromium";
  testing::ChromiumInstance chromium;
  ASSERT_TRUE(chromium.started()) << chromium.failure();
  testing::TempFolder folder;
  // PNG bytes under a .jpg name: the type follows the extension.
  const auto picture = folder.path() / "promo.jpg";
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x7f');
  std::ofstream(picture, std::ios::binary) << bytes;

  testing::ManualClock clock;
  // The page loads in real time: each pause lets a tenth of it pass for real.
  clock.on_sleep([](browser::Millis pause) { std::this_thread::sleep_for(std::min(pause / 10, browser::Millis(500))); });
  testing::LogLines console;
  PublishEnv env;
  env.clock = &clock;
  env.console = console.sink();
  env.launch.clock = &clock;
  env.launch.log = console.sink();
  env.cdp.clock = &clock;
  env.cdp.log = console.sink();
  BilibiliRequest request;
  request.title = "标题 \"引号\" \\ 反斜杠";
  request.content = "第一段 🎉\r\n第二段\r\n\r\n🔗 分享链接：https://pan.example/s/1\r\n\r\n📚 资源列表\r\nA\r\nB\r\n";
  request.tags = {"a", "b"};
  request.image_paths = {picture.string()};
  request.edge_config = browser::EdgeConfig{testing::kChromiumPath, chromium.profile().string(), std::nullopt,
                                            chromium.port(), false, browser::BrowserType::chrome};
  BilibiliSiteAddress site;
  site.editor = "file://" + (std::filesystem::path(LUMDRA_SOURCE_DIR) / "tests/publish/fixtures/bilibili.html").string();

  auto reply = post_article_with(request, env, site);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value().dump(), R"({"success":true,"article_url":null,"message":"B 站专栏文章已触发发布/提交"})");

  const auto tab = browser::get_active_tab();
  ASSERT_TRUE(tab.has_value());
  auto client = browser::cdp_connect("ws://127.0.0.1:" + std::to_string(chromium.port()) + "/devtools/page/" + tab->tab_id,
                                     env.cdp);
  ASSERT_TRUE(client.ok()) << client.error().display();
  auto posted = browser::cdp_evaluate(*client.value(), "window.posted");
  ASSERT_TRUE(posted.ok());
  const json expected_post = {
      {"title", "标题 \"引号\" \\ 反斜杠"},
      {"body", "第一段 🎉\n第二段\n\n🔗 分享链接：https://pan.example/s/1\n\n📚 资源列表\nA\nB"},
  };
  EXPECT_EQ(posted.value()["result"]["value"], expected_post);
  auto pictures = client.value()->send_command(
      "Runtime.evaluate", {{"expression", "window.pictures"}, {"awaitPromise", true}, {"returnByValue", true}});
  ASSERT_TRUE(pictures.ok()) << pictures.error().display();
  const json expected = json::array({{{"name", "image.jpg"}, {"type", "image/jpeg"}, {"sha256", sha256_hex(bytes)}}});
  EXPECT_EQ(pictures.value()["result"]["result"]["value"], expected);
  EXPECT_TRUE(console.contains("[Bilibili Publisher] ✅ 标题输入成功（真实键盘模拟）"));
  EXPECT_TRUE(console.contains("[Bilibili Publisher] ✅ 已点击二次确认发布"));
}

}  // namespace
}  // namespace lumdra::publish
