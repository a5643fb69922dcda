// The Tieba publisher: posts one thread (title, body, pictures) to a named
// forum through the forum page in the automation tab. It prefers the page's
// new layout (Quill editors, a "发贴" button), falls back to the old one
// (title input, contenteditable body, the old send button), pastes pictures
// into the body editor and sends with Ctrl+Enter, then with a send button.
// Console lines carry "[Tieba Publisher] "; only the command's opening lines
// and a run failure are "twitter-log" events.
//
// A run fails (CdpError) on a stop noticed at one of its own cancel checks and
// on a DevTools failure of the navigation, the layout steps or the sign-in
// probe; every other problem ends in a reply with `success` false. The reply
// says "贴吧帖子发布成功" only when the page showed the thread as sent, and
// names every picture that did not make it into the body.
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

namespace lumdra::runtime {
class TaskPool;
}

namespace lumdra::publish {

inline constexpr PublishTexts kTiebaTexts{"贴吧帖子发布成功", "贴吧帖子发布可能失败，请手动检查"};

struct TiebaSiteAddress {
  // The forum page; the run adds "?kw=<forum name, percent-encoded>".
  std::string forum_page = http::endpoint("tieba_site") + "/f";
  // Hosts of the site's uploaded pictures (the picture check looks for them).
  std::vector<std::string> picture_hosts = {"tiebapic.baidu.com", "imgsa.baidu.com"};
};

// The forum page address of `forum_name`: every byte but letters, digits and
// "-._~" percent-encoded.
std::string tieba_forum_address(const TiebaSiteAddress& site, const std::string& forum_name);

// The thread body as text: `content`, then the content of each "resourceList"
// and "shareLink" block (in the order sent) that is not blank and not already
// in `content`, each after a blank line. Other blocks are not part of the body.
std::string compose_tieba_body(const std::string& content, const std::optional<std::vector<ContentBlockData>>& blocks);

// A body text as HTML for the editors: every character as text (&, <, >, "
// and ' escaped), http and https addresses as links to themselves (nothing
// else becomes a link), and with `line_breaks` each line feed as "<br>".
std::string tieba_body_html(const std::string& text, bool line_breaks);

// How a picture is pasted: the file name's extension after its last dot,
// lower-cased ("jpg" when there is none), and the type that goes with it:
// png, gif, webp and bmp by name, everything else "image/jpeg".
struct PictureKind {
  std::string extension;
  std::string mime;
};
PictureKind tieba_picture_kind(const std::string& path);

// What one run posts.
struct TiebaPost {
  std::string forum_name;
  std::string title;
  std::string body;  // compose_tieba_body
  std::optional<std::vector<std::string>> image_paths;
};

class TiebaPublisher {
 public:
  // `blocking` reads the picture files (none: on the calling thread).
  TiebaPublisher(browser::CdpClient& client, browser::Clock& clock, browser::LogSink console, TiebaPost post,
                 TiebaSiteAddress site = {}, runtime::TaskPool* blocking = nullptr);

  // The whole run: forum page, layout, sign-in, composer, title, body,
  // pictures, send and the check that the thread went out.
  browser::CdpResult<SitePublishResult> publish_thread();

  // true: the page shows the old layout (also when the probe finds nothing).
  browser::CdpResult<bool> check_old_version();
  // true: the new layout is shown after the switch was clicked.
  browser::CdpResult<bool> switch_to_new_version();
  // true: the user must sign in first.
  browser::CdpResult<bool> check_login_required();
  // ProtocolError "无法找到发表新贴按钮" when no composer button is found.
  browser::CdpResult<void> click_new_post_button();
  // Sets the title as text; ProtocolError "无法找到标题输入框".
  browser::CdpResult<void> fill_title(const std::string& title);
  // Sets the body (tieba_body_html); ProtocolError "无法找到内容编辑器".
  browser::CdpResult<void> fill_content(const std::string& body);
  // Pastes each picture into the body editor. Pictures that did not make it
  // are added to `dropped`; fails only on a stop or a file that cannot be read
  // (ProtocolError "已取消", "读取图片失败: {}"), the later ones then untried.
  browser::CdpResult<void> upload_images(const std::vector<std::string>& paths, std::vector<std::string>& dropped);
  // Ctrl+Enter, else a send button; then whether the page showed the thread
  // as sent. ProtocolError "无法找到编辑器" or "无法找到发送按钮".
  browser::CdpResult<FinalCheck> submit_post();
  browser::CdpResult<void> click_send_button();

 private:
  void say(const std::string& line) const;
  browser::CdpResult<bool> sent_probe();

  browser::CdpClient& client_;
  browser::Clock& clock_;
  browser::LogSink console_;
  TiebaPost post_;
  bool clicked_ = false;  // the send shortcut or click was (or may have been) sent
  TiebaSiteAddress site_;
  runtime::TaskPool* blocking_;
};

struct TiebaRequest {
  std::string forum_name;
  std::string title;
  std::string content;
  std::optional<std::vector<std::string>> image_paths;
  std::optional<std::vector<ContentBlockData>> content_blocks;
  std::optional<browser::EdgeConfig> edge_config;
};

// The whole command over an environment (tests give fakes).
Result<Json> post_thread_with(const TiebaRequest& request, const PublishEnv& env, const TiebaSiteAddress& site = {},
                              runtime::TaskPool* blocking = nullptr);

Result<Json> tieba_post_thread(ipc::CommandEnv& env, std::string forumName, std::string title, std::string content,
                               std::optional<std::vector<std::string>> imagePaths,
                               std::optional<std::vector<ContentBlockData>> contentBlocks,
                               std::optional<browser::EdgeConfig> edgeConfig);

}  // namespace lumdra::publish
