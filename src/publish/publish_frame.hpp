// The records every site publisher is built on: the sites' reply family
// (SitePublishResult), the content block the UI composes, the outcome of a
// run and the one rule that turns it into the reply's `success` and
// `message`, and resolve_image_path. No browser work happens here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace lumdra::publish {

// What differs between the five publishing commands' replies and failures.
struct PublishSite {
  std::string_view url_key;         // "tweet_url", …
  bool has_final_text;              // the Twitter reply adds `final_text`
  std::string_view failure_prefix;  // "发布推文失败": a publisher failure is "<prefix>: <error>"
  std::string_view log_tag;         // console prefix of the site's step lines
};

inline constexpr PublishSite kTwitterSite{"tweet_url", true, "发布推文失败", "[Twitter Publisher] "};
inline constexpr PublishSite kXiaohongshuSite{"note_url", false, "发布小红书笔记失败", "[Xiaohongshu Publisher] "};
inline constexpr PublishSite kWeiboSite{"weibo_url", false, "发布微博失败", "[Weibo Publisher] "};
inline constexpr PublishSite kTiebaSite{"thread_url", false, "发布贴吧帖子失败", "[Tieba Publisher] "};
inline constexpr PublishSite kBilibiliSite{"article_url", false, "发布 B 站专栏文章失败", "[Bilibili Publisher] "};

// One member of the reply family. Written as {"success", <url key>,
// "message"} plus "final_text" last for Twitter; `url` and `final_text` are
// null when the publisher does not know them.
struct SitePublishResult {
  PublishSite site;
  bool success = false;
  std::optional<std::string> url;
  std::string message;
  std::optional<std::string> final_text;
};

Json to_json(const SitePublishResult& result);

// A publisher failure as the command rejects with it: "<prefix>: <error>".
Error publisher_failed(const PublishSite& site, std::string_view error);

// One piece of the post as the UI composed it ("title", "aiContent",
// "shareLink", "resourceList", …). Read from {"type", "content"} (other
// keys ignored) or ["type", "content"]; see publish/content_block_args.hpp.
struct ContentBlockData {
  std::string type;
  std::string content;
};

// How a run ended, as the site steps found it.
enum class FinalCheck {
  passed,     // the page showed the post as sent
  failed,     // the page showed it was not sent
  not_known,  // the check could not be made (its script failed, the page went away)
};

struct PublishReport {
  bool cancelled = false;
  FinalCheck final_check = FinalCheck::not_known;
  // What a step left out of the post, each a short sentence
  // ("图片上传失败: 超时", "分享链接未能插入"), in step order.
  std::vector<std::string> dropped;
  bool clicked = false;         // the publish click was (or may have been) sent
  bool browser_closed = false;  // the browser went away during the run
};

// The site's answer texts for a run that was not cancelled.
struct PublishTexts {
  std::string_view published;    // "推文发布成功"
  std::string_view unconfirmed;  // "推文发布可能失败，请手动检查"
};

inline constexpr std::string_view kCancelled = "已取消";
inline constexpr std::string_view kBrowserClosed = "浏览器已关闭，未发布";
// After the click the post may be out: the user must look before posting again.
inline constexpr std::string_view kStoppedAfterClick = "已停止，但发布按钮已点击，内容可能已经发出，请到网站确认后再决定是否重新发布";
inline constexpr std::string_view kClosedAfterClick = "浏览器已关闭，但发布按钮已点击，内容可能已经发出，请到网站确认后再决定是否重新发布";

// The reply's `success` and `message`:
//   cancelled before the click   → false, "已取消"
//   browser closed before it     → false, kBrowserClosed
//   either after the click       → false, kStoppedAfterClick / kClosedAfterClick
//   final check passed           → true,  published text
//   final check failed/not known → false, unconfirmed text
// A run that dropped anything says so after the text: "<text>，但<a>；<b>".
struct PublishMessage {
  bool success = false;
  std::string message;
};
PublishMessage publish_message(const PublishReport& report, const PublishTexts& texts);

// The reply of a finished run (url and final_text null).
SitePublishResult publish_result(const PublishSite& site, const PublishReport& report, const PublishTexts& texts);

// "host[:port]" of a "scheme://host[:port]" address.
inline std::string site_host(std::string_view address) {
  const auto scheme = address.find("://");
  return std::string(scheme == std::string_view::npos ? address : address.substr(scheme + 3));
}

// A text as the inside of a double-quoted script string: backslashes doubled,
// then double quotes, line feeds and carriage returns escaped.
std::string escape_script_text(const std::string& text);

// The regular file a page-given path names, as its bytes on disk: the path
// as shown (platform::shown_path_target, a listing's marked form naming the
// file listed); nothing when it names no regular file or could name two.
std::optional<std::string> shown_file_target(const std::string& path);

// Whether `disk_path`, a name on disk that shown_file_target or
// resolve_image_path gave, still names a regular file (read again as it
// is, never as a shown path).
bool disk_file_exists(const std::string& disk_path);

// Why an image whose name on disk is not UTF-8 is skipped: the browser takes
// file names as text only.
inline constexpr std::string_view kImageNameNotText = "图片文件名含有不是 UTF-8 的字节，无法交给浏览器";

// An image path as the publishers upload it: an absolute path's
// shown_file_target; a relative one joined to the working folder, then to
// its parent, then its grandparent, the first that names a file; nothing
// when none does.
std::optional<std::string> resolve_image_path(const std::string& path);

}  // namespace lumdra::publish
