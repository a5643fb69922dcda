// One note through the whole command against headless chromium on a local
// publish page: the title and body the page received (link, resource list
// and tags included) and each picture's type (from its extension) and
// checksum as the page read it. Skipped when /usr/bin/chromium is absent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/automation_control.hpp"
#include "browser/devtools_http.hpp"
#include "browser/page_ops.hpp"
#include "publish/support/publisher_test_support.hpp"
#include "publish/xiaohongshu/xiaohongshu_publisher.hpp"

namespace lumdra::publish {
namespace {

using testing_support::fixture_page;
using testing_support::sha256_hex;

using XiaohongshuChromium = testing_support::ChromiumPublisherTest;

TEST_F(XiaohongshuChromium, PostsTitleBodyAndPictures) {
  // JPEG bytes under a .png name and PNG bytes under a .webp name: the type
  // follows the extension.
  const std::string first_bytes = std::string("\xff\xd8\xff\xe0", 4) + std::string(200, '\x11');
  const std::string second_bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x7f');
  const auto first = picture_file("cover.png", first_bytes);
  const auto second = picture_file("detail.webp", second_bytes);

  XiaohongshuRequest request;
  request.title = "周末资源 \"合集\"";
  request.content = "第一行 \"引号\" \\ 反斜杠\nsecond";
  request.tags = {"资源", "分享"};
  request.extras = {"https://pan.example/s/1", true, std::vector<std::string>{"甲.mkv", "乙.pdf"}, true};
  request.images = {first.string(), second.string()};
  request.edge_config = edge_config();
  XiaohongshuSiteAddress site;
  site.publish_page =
      fixture_page("xiaohongshu.html") +
      "?from=menu&target=image";

  auto reply = post_note_with(request, env, site);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value().dump(), R"({"success":true,"note_url":null,"message":"小红书笔记发布成功"})");

  // What the page got.
  const Json posted = page_value("window.posted");
  const Json expected_post = {
      {"title", "周末资源 \"合集\""},
      {"body", "第一行 \"引号\" \\ 反斜杠\nsecond\n\n🔗 分享链接：https://pan.example/s/1\n\n📚 资源列表\n甲.mkv\n乙.pdf\n\n#资源 #分享"},
  };
  EXPECT_EQ(posted, expected_post);
  const Json pictures = page_value("window.pictures");
  const Json expected = Json::array({{{"type", "image/png"}, {"sha256", sha256_hex(first_bytes)}},
                                     {{"type", "image/webp"}, {"sha256", sha256_hex(second_bytes)}}});
  EXPECT_EQ(pictures, expected);
  EXPECT_TRUE(console.contains("[Xiaohongshu Publisher] ✅ 正文填写成功"));
  EXPECT_FALSE(console.contains("[Xiaohongshu Publisher] JavaScript 方法失败，使用备用方法..."));
}

}  // namespace
}  // namespace lumdra::publish
