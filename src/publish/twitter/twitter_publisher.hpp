// The Twitter publisher: posts one tweet, with optional pictures, through the
// site's web composer in the automation tab, typed and clicked as a person
// would, with page-script fallbacks for the clicks. Console lines carry
// "[Twitter Publisher] "; the command's own lines are "twitter-log" events.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "browser/cdp_client.hpp"
#include "browser/browser_config.hpp"
#include "http/endpoints.hpp"
#include "publish/publish_frame.hpp"
#include "publish/publish_session.hpp"

namespace lumdra::ipc {
struct CommandEnv;
}

namespace lumdra::publish {

inline constexpr PublishTexts kTwitterTexts{"推文发布成功", "推文发布可能失败，请手动检查"};

// The site's addresses (from the "twitter_site" role): a tab whose address
// contains either domain is used as it is; any other navigates to `home`.
struct TwitterSiteAddress {
  std::string home = http::endpoint("twitter_site") + "/home";
  std::string main_domain = site_host(http::endpoint("twitter_site"));
  std::string short_domain = "x.com";
};

// The tweet: the title (as received), a line break and the text when the
// title is enabled and not blank, else the text alone. The title is enabled
// unless content blocks were sent without a "title" block; a text that
// already begins with the title line gets no second one.
std::string compose_tweet_text(const std::optional<std::string>& title, const std::string& text,
                               const std::optional<std::vector<ContentBlockData>>& blocks);

class TwitterPublisher {
 public:
  TwitterPublisher(browser::CdpClient& client, browser::Clock& clock, browser::LogSink console,
                   TwitterSiteAddress site = {});

  // The run's reply; a CdpError only when the navigation to the home page fails.
  browser::CdpResult<SitePublishResult> post_tweet(const std::string& text, const std::vector<std::string>& media);

  // Clears the four known dialogs and banners; never fails.
  void handle_popups();
  // Attaches the pictures through the composer's file input; InvalidResponse
  // "没有有效的媒体文件" or "未找到文件输入元素".
  browser::CdpResult<void> upload_media(const std::vector<std::string>& media);

 private:
  void say(const std::string& line) const;
  bool yes(const std::string& script);
  bool found(const std::string& script);
  void go_to_site();
  bool click_publish(const std::string& selector);

  browser::CdpClient& client_;
  browser::Clock& clock_;
  browser::LogSink console_;
  TwitterSiteAddress site_;
  bool clicked_ = false;  // the publish click was (or may have been) sent
};

struct TweetRequest {
  std::optional<std::string> title;
  std::string text;
  std::vector<std::string> media_files;
  std::optional<std::vector<ContentBlockData>> content_blocks;
  std::optional<std::string> share_link;
  std::optional<bool> enable_share_link;
  std::optional<browser::EdgeConfig> edge_config;
};

// The whole command over an environment (tests give fakes).
Result<Json> post_tweet_with(const TweetRequest& request, const PublishEnv& env, const TwitterSiteAddress& site = {});

Result<Json> twitter_post_tweet(ipc::CommandEnv& env, std::optional<std::string> title, std::string text,
                                std::vector<std::string> mediaFiles,
                                std::optional<std::vector<ContentBlockData>> contentBlocks,
                                std::optional<std::string> shareLink, std::optional<bool> enableShareLink,
                                std::optional<browser::EdgeConfig> edgeConfig);

}  // namespace lumdra::publish
