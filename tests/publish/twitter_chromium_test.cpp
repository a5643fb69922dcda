// One tweet through the whole command against headless chromium on a local
// composer page: the text the page received and the picture's type and
// checksum as the page read it. Skipped when /usr/bin/chromium is absent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/automation_control.hpp"
#include "browser/devtools_http.hpp"
#include "browser/page_ops.hpp"
#include "publish/twitter/twitter_publisher.hpp"
#include "publish/support/publisher_test_support.hpp"

namespace lumdra::publish {
namespace {

using testing_support::fixture_page;
using testing_support::sha256_hex;

using TwitterChromium = testing_support::ChromiumPublisherTest;

TEST_F(TwitterChromium, PostsTextAndPicture) {
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x7f');
  const auto picture = picture_file("promo.png", bytes);

  TweetRequest request;
  request.title = "标题";
  request.text = "第一行\nsecond";
  request.media_files = {picture.string()};
  request.edge_config = edge_config();
  TwitterSiteAddress site;
  site.home = fixture_page("twitter.html");

  auto reply = post_tweet_with(request, env, site);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value()["message"], "推文发布成功");
  EXPECT_EQ(reply.value()["success"], true);

  // What the page got.
  const Json posted = page_value("window.posted");
  EXPECT_EQ(posted, "标题\n第一行\nsecond");
  const Json pictures = page_value("window.pictures");
  const Json expected = Json::array({{{"type", "image/png"}, {"sha256", sha256_hex(bytes)}}});
  EXPECT_EQ(pictures, expected);
  EXPECT_TRUE(console.contains("[Twitter Publisher] ✅ 媒体上传完成，已检测到预览") ||
              console.contains("[Twitter Publisher] ⚠️ 媒体上传后未检测到预览，但继续..."));
}

}  // namespace
}  // namespace lumdra::publish
