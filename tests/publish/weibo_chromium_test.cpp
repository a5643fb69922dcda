// One weibo through the whole command against headless chromium on a local
// home page: the text the page received and the picture's type (from its
// extension) and checksum as the page read it. Skipped when /usr/bin/chromium
// is absent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/automation_control.hpp"
#include "browser/devtools_http.hpp"
#include "browser/page_ops.hpp"
#include "publish/weibo/weibo_publisher.hpp"
#include "publish/support/publisher_test_support.hpp"

namespace lumdra::publish {
namespace {

using testing_support::fixture_page;
using testing_support::sha256_hex;

using WeiboChromium = testing_support::ChromiumPublisherTest;

TEST_F(WeiboChromium, PostsTextLinkAndPicture) {
  // PNG bytes under a .jpg name: the type follows the extension.
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x7f');
  const auto picture = picture_file("promo.jpg", bytes);

  WeiboRequest request;
  request.content = "第一行 \"引号\" \\ 反斜杠\nsecond";
  request.share_link = "https://pan.example/s/1";
  request.enable_share_link = true;
  request.images = {picture.string()};
  request.edge_config = edge_config();
  WeiboSiteAddress site;
  site.home = fixture_page("weibo.html");

  auto reply = post_weibo_with(request, env, site);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value().dump(), R"({"success":true,"weibo_url":null,"message":"微博发布成功"})");

  // What the page got.
  const Json posted = page_value("window.posted");
  EXPECT_EQ(posted, "第一行 \"引号\" \\ 反斜杠\nsecond\n\n🔗：https://pan.example/s/1");
  const Json pictures = page_value("window.pictures");
  const Json expected = Json::array({{{"type", "image/jpeg"}, {"sha256", sha256_hex(bytes)}}});
  EXPECT_EQ(pictures, expected);
  EXPECT_TRUE(console.contains("[Weibo Publisher] ✅ 通过 JavaScript 填写内容成功"));
}

}  // namespace
}  // namespace lumdra::publish
