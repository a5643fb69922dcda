// The Bilibili publisher: posts one column article (title, body, pictures)
// through the creator site's editor, which lives in a frame of the editor
// page. Input arrives as real mouse and key events; pictures are pasted as a
// synthetic clipboard event. Console lines carry "[Bilibili Publisher] "; the
// publisher sends no events (the command logs its own failure).
//
// Step failures are CdpErrors; a stop found before the publish click ends
// the run with ProtocolError "已取消", which the command rejects with. After
// the click a stop answers that the article may be out; a browser that went
// away answers so.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

// The site gives no sign after the publish click, so the reply claims only
// that the publish was triggered.
inline constexpr PublishTexts kBilibiliTexts{"B 站专栏文章已触发发布/提交", "B 站专栏文章可能未发布，请手动检查"};

inline constexpr std::string_view kResourceListMarker = "📚 资源列表";
inline constexpr std::string_view kShareLinkMarker = "🔗";

// Readiness polls, 500 ms apart: about five minutes for a sign-in.
inline constexpr int kEditorPolls = 600;

// The editor page under the "bilibili_member" role.
struct BilibiliSiteAddress {
  std::string editor = http::endpoint("bilibili_member") + "/platform/upload/text/new-edit";
};

// The content split at its two markers: the body typed first, then the
// blocks appended as paragraphs of their own.
struct BilibiliContentParts {
  std::string body;
  std::optional<std::string> share_link_block;
  std::optional<std::string> resource_list_block;
};

// How a picture reaches the page: a file named "image.<ext>" of the type of
// its extension (png, jpg/jpeg, gif, webp, bmp); any other as "image.png",
// "image/png".
struct PastedPicture {
  std::string name;
  std::string type;
};
PastedPicture pasted_picture(const std::string& path);

// A JSON value as the console shows a script's answer: Null, Bool(true),
// Number(1), String("a"), Array [..], Object {"k": ..} (members by name).
std::string debug_json(const Json& value);

// One per run; the texts and lists are borrowed from the command's
// arguments and must outlive it.
class BilibiliPublisher {
 public:
  BilibiliPublisher(browser::CdpClient& client, browser::Clock& clock, browser::LogSink console,
                    const std::string& title, const std::string& content, const std::vector<std::string>& tags,
                    const std::vector<std::string>& image_paths, BilibiliSiteAddress site = {});

  // The whole run. A reply also when a step fails (success false); a
  // CdpError when the navigation fails or a run check finds a stop.
  browser::CdpResult<SitePublishResult> publish_article();

  // Polls until the title field and body editor are there; ProtocolError
  // "等待新版 B 站编辑器超时" after kEditorPolls polls, "已取消" on a stop.
  browser::CdpResult<void> wait_for_editor();
  // Clicks and types the title, else sets it by script; ProtocolError
  // "无法找到标题输入框" when the script finds no field.
  browser::CdpResult<void> fill_title(const std::string& title);
  // Line breaks made "\n"; the resource-list block from its marker on, then
  // the share-link block from its marker on in what is left; each block
  // trimmed at both ends, what stands before it at its end (Unicode white space).
  static BilibiliContentParts split_content(const std::string& content);
  // Focuses the body editor and types the body. A reply ends the run
  // ("聚焦正文编辑器失败: {}", "填写正文失败: {}"); a CdpError is a stop.
  browser::CdpResult<std::optional<SitePublishResult>> fill_body(const std::string& body);

  // Evaluates a script answering {found, x, y} and clicks that point;
  // ProtocolError "无法点击目标输入区域" for an answer without a usable point.
  browser::CdpResult<void> click_by_script(const std::string& script);
  // Move, press and release at the point; the first failing event ends it.
  browser::CdpResult<void> mouse_click_at(double x, double y);
  // Ctrl+A, Backspace, then one insertion per character (a line feed as
  // Enter keys). The answers are not read: fails only with "已取消".
  browser::CdpResult<void> type_with_keys(const std::string& text);
  // Focuses the visible body editor, Ctrl+End, `breaks` Enter strokes, then
  // the text; ProtocolError "无法聚焦正文编辑器" or "已取消".
  browser::CdpResult<void> append_block(const std::string& text, int breaks);
  // Reads the file and pastes it into the body editor. InvalidResponse
  // "无法读取图片文件: {}"; ProtocolError "无法触发粘贴事件".
  browser::CdpResult<void> paste_image(const std::string& path);
  // The preferred button, then a keyword search through the frames;
  // ProtocolError "无法找到发布/提交按钮".
  browser::CdpResult<void> click_publish();
  // Clicks a confirmation button of a dialog when there is one; never fails.
  void confirm_publish();

 private:
  void say(const std::string& line) const;
  void pause(int ms);
  browser::CdpResult<Json> send(std::string_view method, Json params);
  browser::CdpResult<void> type_characters(const std::string& text, bool text_enter);

  browser::CdpClient& client_;
  browser::Clock& clock_;
  browser::LogSink console_;
  const std::string& title_;
  const std::string& content_;
  const std::vector<std::string>& tags_;
  const std::vector<std::string>& image_paths_;
  BilibiliSiteAddress site_;
};

struct BilibiliRequest {
  std::string title;
  std::string content;
  std::vector<std::string> tags;
  std::vector<std::string> image_paths;
  // Read and checked by the dispatcher; the run takes the link and the list
  // from the content's marked parts.
  std::optional<std::string> share_link;
  std::optional<bool> enable_share_link;
  std::optional<std::vector<std::string>> resource_list;
  std::optional<bool> enable_resource_list;
  std::optional<browser::EdgeConfig> edge_config;
};

// The whole command over an environment (tests give fakes).
Result<Json> post_article_with(const BilibiliRequest& request, const PublishEnv& env,
                               const BilibiliSiteAddress& site = {});

Result<Json> bilibili_post_article(ipc::CommandEnv& env, std::string title, std::string content,
                                   std::vector<std::string> tags, std::vector<std::string> imagePaths,
                                   std::optional<std::string> shareLink, std::optional<bool> enableShareLink,
                                   std::optional<std::vector<std::string>> resourceList,
                                   std::optional<bool> enableResourceList,
                                   std::optional<browser::EdgeConfig> edgeConfig);

}  // namespace lumdra::publish
