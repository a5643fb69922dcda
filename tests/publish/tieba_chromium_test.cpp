// One thread through the whole command against headless chromium on a local
// forum page: the forum the page was asked for, the title and body it
// received (as text, escaped, with the share link as a link) and the pasted
// picture's name, type and checksum. Skipped when /usr/bin/chromium is absent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/automation_control.hpp"
#include "browser/devtools_http.hpp"
#include "browser/page_ops.hpp"
#include "publish/tieba/tieba_publisher.hpp"
#include "publish/support/publisher_test_support.hpp"

namespace lumdra::publish {
namespace {

using testing_support::fixture_page;
using testing_support::sha256_hex;

using TiebaChromium = testing_support::ChromiumPublisherTest;

// The paste waits 500 ms in the page: the pause after it lasts until the page's timer ran.
TEST_F(TiebaChromium, PostsTitleBodyLinkAndPicture) {
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x7f') + std::string(1, '\0');
  const auto picture = picture_file("promo.PNG", bytes);

  TiebaRequest request;
  request.forum_name = "夸克网盘 & 测试";
  request.title = "<i>标题</i> \"引号\"";
  request.content = "第一行 <b>粗</b> & 'x'\n第二行";
  request.image_paths = std::vector<std::string>{picture.string()};
  request.content_blocks = std::vector<ContentBlockData>{
      {"aiContent", "第一行"}, {"shareLink", "🔗 分享链接：https://pan.example/s/1?pwd=ab&x=1"}};
  request.edge_config = edge_config();
  TiebaSiteAddress site;
  site.forum_page = fixture_page("tieba.html");

  auto reply = post_thread_with(request, env, site);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value().dump(), R"({"success":true,"thread_url":null,"message":"贴吧帖子发布成功"})");

  // What the page got.
  const Json forum = page_value("window.forum");
  EXPECT_EQ(forum, "夸克网盘 & 测试");
  const Json posted = page_value("window.posted");
  const Json expected_post = {
      {"title", "<i>标题</i> \"引号\""},
      {"titleHtml", "&lt;i&gt;标题&lt;/i&gt; \"引号\""},
      {"body",
       "第一行 &lt;b&gt;粗&lt;/b&gt; &amp; 'x'<br>第二行<br><br>🔗 分享链接："
       "<a href=\"https://pan.example/s/1?pwd=ab&amp;x=1\">https://pan.example/s/1?pwd=ab&amp;x=1</a>"},
  };
  EXPECT_EQ(posted, expected_post);
  const Json pictures = page_value("window.pictures");
  const Json expected_pictures = Json::array({{{"name", "image.png"}, {"type", "image/png"}, {"sha256", sha256_hex(bytes)}}});
  EXPECT_EQ(pictures, expected_pictures);
  EXPECT_TRUE(console.contains("[Tieba Publisher] ✅ 点击发贴按钮成功 (方法: span_ml4_parent)"));
  EXPECT_TRUE(console.contains("[Tieba Publisher] ✅ 图片 1 验证成功 (tb-plugin-image: 1, tieba图片: 0)"));
  EXPECT_TRUE(console.contains("[Tieba Publisher] ✅ 检测到发布成功"));
}

}  // namespace
}  // namespace lumdra::publish
