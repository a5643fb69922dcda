// The Xiaohongshu publisher: posts one image note (pictures, title, body with
// hash tags) through the creator platform's publish page in the automation
// tab. Pictures go one by one into the page's file input, the title is typed,
// the body is set by page script first and typed second, and the publish
// button is clicked with real mouse events. Console lines carry
// "[Xiaohongshu Publisher] "; only the frame's lines and the final failure
// are "twitter-log" events.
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

inline constexpr PublishTexts kXiaohongshuTexts{"小红书笔记发布成功", "小红书笔记发布可能失败，请手动检查"};

// The publish page under the "xiaohongshu_creator" role.
struct XiaohongshuSiteAddress {
  std::string publish_page = http::endpoint("xiaohongshu_creator") + "/publish/publish?from=menu&target=image";
};

// What the note carries beside its content, as the UI sends it.
struct NoteExtras {
  std::optional<std::string> share_link;
  std::optional<bool> enable_share_link;
  std::optional<std::vector<std::string>> resource_list;
  std::optional<bool> enable_resource_list;
};

// The body typed into the page: `content`; then, each after a blank line and
// only when enabled, not empty and not already in `content`, the share-link
// paragraph "🔗 分享链接：<link>" and the resource list "📚 资源列表" with one
// resource a line; then, when there are tags, a blank line and "#a #b".
std::string compose_note_body(const std::string& content, const std::vector<std::string>& tags,
                              const NoteExtras& extras = {});

struct XiaohongshuNote {
  std::string title;
  std::string content;  // as sent (its length is logged)
  std::vector<std::string> tags;
  std::string body;     // compose_note_body
};

class XiaohongshuPublisher {
 public:
  XiaohongshuPublisher(browser::CdpClient& client, browser::Clock& clock, browser::LogSink console,
                       XiaohongshuSiteAddress site = {});

  // The site steps. `dropped` holds what the frame already left out
  // (pictures that did not resolve). A CdpError only from the navigation or
  // the sign-in check; every later failure is a reply with `success` false.
  // `success` is true only when the page confirmed the note after the click
  // (a rendered "发布成功" outside the editors, or the publish-success page).
  browser::CdpResult<SitePublishResult> post_note(const XiaohongshuNote& note, const std::vector<std::string>& images,
                                                  std::vector<std::string> dropped = {});

  browser::CdpResult<bool> check_login_required();
  // One picture at a time through the first file input found; a picture that
  // vanished or did not upload is skipped and named in `dropped`.
  // InvalidResponse "没有有效的图片文件" or "未找到图片上传输入框".
  browser::CdpResult<void> upload_images(const std::vector<std::string>& images, std::vector<std::string>& dropped);
  // InvalidResponse "未找到标题输入框".
  browser::CdpResult<void> fill_title(const std::string& title);
  // InvalidResponse "未找到正文输入框", or the fill script's evaluation error.
  browser::CdpResult<void> fill_body(const std::string& body);
  // InvalidResponse "未找到发布按钮", or the first failing evaluation or click.
  browser::CdpResult<void> click_publish();

 private:
  void say(const std::string& line) const;
  SitePublishResult step_failed(const std::string& what, const browser::CdpError& error) const;

  browser::CdpClient& client_;
  browser::Clock& clock_;
  browser::LogSink console_;
  XiaohongshuSiteAddress site_;
  bool clicked_ = false;  // the publish click was (or may have been) sent
};

struct XiaohongshuRequest {
  std::string title;
  std::string content;
  std::vector<std::string> images;
  std::vector<std::string> tags;
  NoteExtras extras;
  std::optional<browser::EdgeConfig> edge_config;
};

// The whole command over an environment (tests give fakes).
Result<Json> post_note_with(const XiaohongshuRequest& request, const PublishEnv& env,
                            const XiaohongshuSiteAddress& site = {});

Result<Json> xiaohongshu_post_note(ipc::CommandEnv& env, std::string title, std::string content,
                                   std::vector<std::string> images, std::vector<std::string> tags,
                                   std::optional<std::string> shareLink, std::optional<bool> enableShareLink,
                                   std::optional<std::vector<std::string>> resourceList,
                                   std::optional<bool> enableResourceList,
                                   std::optional<browser::EdgeConfig> edgeConfig);

}  // namespace lumdra::publish
