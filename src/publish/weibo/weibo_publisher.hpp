// The Weibo publisher: posts one weibo, with optional pictures, through the
// site's home-page composer in the automation tab. The text path fills the
// composer by page script first and types second; the block path types first
// and sets the value by script second. Console lines carry "[Weibo Publisher] ";
// only the frame's lines and the final failure are "twitter-log" events.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "browser/browser_config.hpp"
#include "browser/cdp_client.hpp"
#include "http/endpoints.hpp"
#include "publish/publish_frame.hpp"
#include "publish/publish_session.hpp"

namespace lumdra::ipc {
struct CommandEnv;
}

namespace lumdra::publish {

inline constexpr PublishTexts kWeiboTexts{"微博发布成功", "微博发布可能失败，请手动检查"};

// The home page of the "weibo_site" role.
struct WeiboSiteAddress {
  std::string home = http::endpoint("weibo_site") + "/";
};

// The text path's post: `content`, then two line feeds and "🔗：<link>" when
// the link is enabled and not empty.
std::string compose_weibo_text(const std::string& content, const std::optional<std::string>& share_link,
                               const std::optional<bool>& enable_share_link);

// The block path's post: every block's content, blank lines between.
std::string join_weibo_blocks(const std::vector<ContentBlockData>& blocks);

class WeiboPublisher {
 public:
  WeiboPublisher(browser::CdpClient& client, browser::Clock& clock, browser::LogSink console, WeiboSiteAddress site = {});

  // The two paths. `dropped` holds what the frame already left out (pictures
  // that did not resolve); a CdpError only from the navigation or sign-in check.
  browser::CdpResult<SitePublishResult> publish(const std::string& text, const std::vector<std::string>& images,
                                                std::vector<std::string> dropped = {});
  browser::CdpResult<SitePublishResult> publish_with_blocks(const std::vector<ContentBlockData>& blocks,
                                                            const std::vector<std::string>& images,
                                                            std::vector<std::string> dropped = {});

  browser::CdpResult<bool> check_login_required();
  browser::CdpResult<void> fill_content(const std::string& text);
  browser::CdpResult<void> paste_content(const std::string& text);
  browser::CdpResult<void> upload_images(const std::vector<std::string>& images);
  browser::CdpResult<void> click_send();

 private:
  void say(const std::string& line) const;
  // The reply when a stop or a closed browser ended the run, else nothing.
  std::optional<SitePublishResult> stopped_reply() const;
  // A step's failure as the reply, a stop's answer first.
  SitePublishResult failed_step(const std::string& what, const browser::CdpError& error) const;
  // Navigation, sign-in check and their waits; a reply when the page asks for a sign-in.
  browser::CdpResult<std::optional<SitePublishResult>> open_home();
  // Pictures, send and the final check: posted only when the composer held
  // `text` before the send, is empty after it, and the page was not reloaded
  // or left in between.
  SitePublishResult finish(const std::string& text, const std::vector<std::string>& images, PublishReport report);

  browser::CdpClient& client_;
  browser::Clock& clock_;
  browser::LogSink console_;
  WeiboSiteAddress site_;
  bool clicked_ = false;  // the send click was (or may have been) sent
};

struct WeiboRequest {
  std::optional<std::string> title;
  std::string content;
  std::vector<std::string> images;
  std::optional<std::vector<ContentBlockData>> content_blocks;
  std::optional<std::string> share_link;
  std::optional<bool> enable_share_link;
  std::optional<browser::EdgeConfig> edge_config;
};

// The whole command over an environment (tests give fakes).
Result<Json> post_weibo_with(const WeiboRequest& request, const PublishEnv& env, const WeiboSiteAddress& site = {});

Result<Json> weibo_post_weibo(ipc::CommandEnv& env, std::optional<std::string> title, std::string content,
                              std::vector<std::string> images, std::optional<std::vector<ContentBlockData>> contentBlocks,
                              std::optional<std::string> shareLink, std::optional<bool> enableShareLink,
                              std::optional<browser::EdgeConfig> edgeConfig);

}  // namespace lumdra::publish
