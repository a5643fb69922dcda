// Each site's base address is a role of the endpoint table: an endpoints
// file that points the roles at a loopback page moves every publisher's first
// navigation there, and the built-in table keeps the real sites.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "browser/automation_control.hpp"
#include "http/endpoints.hpp"
#include "publish/bilibili/bilibili_publisher.hpp"
#include "publish/support/publisher_test_support.hpp"
#include "publish/tieba/tieba_publisher.hpp"
#include "publish/twitter/twitter_publisher.hpp"
#include "publish/weibo/weibo_publisher.hpp"
#include "publish/xiaohongshu/xiaohongshu_publisher.hpp"

namespace lumdra::publish {
namespace {

using testing::FakeDevtools;

// Captures where a publisher first navigates: the scripted endpoint's handler stores the address
// and cancels the run, and first_navigation hands the address back to the test.
class SiteRolesTest : public testing_support::FakeEndpointTest {
 protected:
  SiteRolesTest() : FakeEndpointTest("site-roles-test") {}
  void SetUp() override {
    // The first navigation is recorded and stops the run there.
    fake.on_method("Page.navigate", [this](const Json& command) {
      {
        std::lock_guard lock(m);
        // Later navigations must not overwrite the first, which is the one under test.
        if (!navigated) navigated = command["params"]["url"].get<std::string>();
      }
      browser::browser_automation_cancel();
      return FakeDevtools::reply(command);
    });
  }
  // The endpoint table outlives the fixture, so it is restored even when the test stops early; the
  // base class then clears the cancel flags.
  void TearDown() override {
    http::reset_endpoints();
    FakeEndpointTest::TearDown();
  }

  // Runs one publisher and returns the first address it asked for, or "(none)" if it never
  // navigated, so that case fails as a readable mismatch.
  std::string first_navigation(const std::function<void()>& run) {
    {
      std::lock_guard lock(m);
      // Clears the previous site's address, which would otherwise be kept and returned for this
      // run.
      navigated.reset();
    }
    // The lock is released before this call because the navigation handler takes the same mutex
    // during the run.
    run();
    std::lock_guard lock(m);
    return navigated.value_or("(none)");
  }

  std::mutex m;
  std::optional<std::string> navigated;
};

TEST_F(SiteRolesTest, AnEndpointsFileMovesEverySitesAddress) {
  const auto file = profile_root.path() / "site-roles.json";
  std::ofstream(file) << R"({"roles": {
    "twitter_site": "http://127.0.0.1:7101",
    "xiaohongshu_creator": "http://127.0.0.1:7102",
    "weibo_site": "http://127.0.0.1:7103",
    "tieba_site": "http://127.0.0.1:7104",
    "bilibili_member": "http://127.0.0.1:7105"}})";
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  // The override takes the text already read, so the file is no longer needed.
  std::filesystem::remove(file);
  // An ASSERT, since without the override the comparisons below would say nothing about the roles.
  ASSERT_TRUE(http::override_endpoints_text(text.str()).ok());

  struct Case {
    const char* site;
    std::function<void()> run;
    std::string address;
  };
  // Each run fills in just a few request fields and discards the reply, as the cancellation cuts
  // it short. The expected address is the role's base plus the path that site's publisher adds.
  const std::vector<Case> cases = {
      {"twitter",
       [&] {
         TweetRequest request;
         request.text = "t";
         request.edge_config = config;
         (void)post_tweet_with(request, env);
       },
       "http://127.0.0.1:7101/home"},
      {"xiaohongshu",
       [&] {
         XiaohongshuRequest request;
         request.title = "t";
         request.edge_config = config;
         (void)post_note_with(request, env);
       },
       "http://127.0.0.1:7102/publish/publish?from=menu&target=image"},
      {"weibo",
       [&] {
         WeiboRequest request;
         request.content = "t";
         request.edge_config = config;
         (void)post_weibo_with(request, env);
       },
       "http://127.0.0.1:7103/"},
      {"tieba",
       [&] {
         TiebaRequest request;
         // The forum name ends up in the query: "abc" gives /f?kw=abc.
         request.forum_name = "abc";
         request.title = "t";
         request.edge_config = config;
         (void)post_thread_with(request, env);
       },
       "http://127.0.0.1:7104/f?kw=abc"},
      {"bilibili",
       [&] {
         BilibiliRequest request;
         request.title = "t";
         request.edge_config = config;
         (void)post_article_with(request, env);
       },
       "http://127.0.0.1:7105/platform/upload/text/new-edit"},
  };
  // EXPECT lets the remaining sites run after a mismatch, and the site name tells which one
  // failed.
  for (const auto& c : cases) EXPECT_EQ(first_navigation(c.run), c.address) << c.site;

  // A tab already on the pointed-at site is used as it is.
  EXPECT_EQ(TwitterSiteAddress{}.main_domain, "127.0.0.1:7101");

  // Address objects built after this take the built-in values, so they read the table when they
  // are constructed.
  http::reset_endpoints();
  EXPECT_EQ(TwitterSiteAddress{}.home, "https://twitter.com/home");
  EXPECT_EQ(TwitterSiteAddress{}.main_domain, "twitter.com");
  EXPECT_EQ(XiaohongshuSiteAddress{}.publish_page,
            "https://creator.xiaohongshu.com/publish/publish?from=menu&target=image");
  EXPECT_EQ(WeiboSiteAddress{}.home, "https://weibo.com/");
  // The forum page is held without a query; the kw part seen above is added for each request.
  EXPECT_EQ(TiebaSiteAddress{}.forum_page, "https://tieba.baidu.com/f");
  EXPECT_EQ(BilibiliSiteAddress{}.editor, "https://member.bilibili.com/platform/upload/text/new-edit");
}

}  // namespace
}  // namespace lumdra::publish
