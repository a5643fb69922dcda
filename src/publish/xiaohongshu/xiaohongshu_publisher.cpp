/*
 * Publishes one note through the site's publish page. The request is turned into a title and a
 * finished body text, and post_note then navigates, checks the sign-in, uploads pictures, fills
 * title and body, clicks publish and looks for the page's confirmation. A navigation or sign-in
 * check error fails the command, while a later step's failure ends the run with an unsuccessful
 * reply. Pictures left out on the way are gathered in report.dropped, and clicked_ tells the
 * failure reply whether the publish click may have gone out.
 */
#include "publish/xiaohongshu/xiaohongshu_publisher.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "browser/automation_control.hpp"
#include "browser/input_ops.hpp"
#include "browser/page_ops.hpp"

namespace lumdra::publish {

namespace {

using browser::CdpError;
using browser::CdpResult;
using browser::Millis;

// The first selector that exists is used for the whole upload; later ones are tried only when it
// is absent.
constexpr std::array<const char*, 3> kFileInputs = {"input[type='file']", ".upload-input", "[data-testid='upload-input']"};
// Ordered from the placeholder text to the class and test id; fill_title moves on when a click or
// typing fails.
constexpr std::array<const char*, 4> kTitleInputs = {
    "input[placeholder*='标题']",
    "input[placeholder*='title']",
    ".title-input",
    "[data-testid='title-input']",
};
// Used by the typing fallback alone. It does not look at the placeholder, unlike fill_script.
constexpr const char* kBodyEditor = "div[contenteditable='true']";
// Must name the same id that publish_button_script assigns, or the click finds nothing.
constexpr const char* kPublishButton = "#xiaohongshu_publish_btn_temp";

// The word anywhere in the body's rendered text counts as a sign-in request. A page without a body
// reads as signed in.
constexpr const char* kLoginScript = R"((() => {
  const text = (document.body && document.body.innerText) || '';
  return text.includes('登录') || text.includes('扫码登录');
})())";

std::string fill_script(const std::string& body) {
  // Picks the editor by its placeholder, so the text does not land in some other editable div.
  // innerText is assigned last because it turns line feeds into line breaks, which textContent
  // does not. The input event tells listening page code about the change, and false means no
  // editor matched.
  return browser::named_script("fill body", R"((() => {
  const content = ")" + escape_script_text(body) + R"(";
  for (const el of document.querySelectorAll('div[contenteditable="true"]')) {
    const placeholder = el.getAttribute('placeholder') || '';
    if (!placeholder.includes('正文') && !placeholder.includes('描述')) continue;
    el.scrollIntoView({ behavior: 'smooth', block: 'center' });
    el.click();
    el.focus();
    el.textContent = '';
    el.innerText = '';
    el.textContent = content;
    el.innerText = content;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  }
  return false;
})())");
}

// The first enabled button whose text holds "发布"; `tag` gives it the id
// the click goes to.
std::string publish_button_script(bool tag) {
  // Finding and tagging share one loop, so both settle on the first match in document order as
  // long as the page does not change in between. The id is needed because the click goes to a
  // selector, and CSS cannot select a button by its text.
  return browser::named_script(tag ? "tag publish button" : "find publish button", std::string(R"((() => {
  for (const b of document.querySelectorAll('button')) {
    const text = b.innerText || b.textContent || '';
    if (!text.includes('发布') || b.disabled) continue;
    )") + (tag ? "b.id = 'xiaohongshu_publish_btn_temp';\n    " : "") + R"(return true;
  }
  return false;
})())");
}

// After the click: true when the page confirms the note, a rendered
// "发布成功" outside the editors (our own text could say it) or the
// publish-success page; false otherwise.
constexpr const char* kPublishedScript = R"((() => {
  if (/\/publish\/success/.test(location.pathname)) return true;
  const root = document.body || document.documentElement;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const host = node.parentElement;
    if (!host || !node.nodeValue.includes('发布成功')) continue;
    if (host.closest('[contenteditable="true"], textarea, input')) continue;
    if (host.getClientRects().length > 0) return true;
  }
  return false;
})())";

// An unsuccessful reply with a message and nothing in its optional fields.
SitePublishResult plain(std::string message) {
  return SitePublishResult{kXiaohongshuSite, false, std::nullopt, std::move(message), std::nullopt};
}

}  // namespace

// Appends link, resource list and tags in that order, each after a blank line. With content "hi",
// an enabled link "L" and tags {"a", "b"} the body is "hi\n\n🔗 分享链接：L\n\n#a #b". Unset switches
// count as off.
std::string compose_note_body(const std::string& content, const std::vector<std::string>& tags,
                              const NoteExtras& extras) {
  std::string body = content;
  const auto& link = extras.share_link;
  // A link already present in the content is not added again.
  if (extras.enable_share_link.value_or(false) && link && !link->empty() && content.find(*link) == std::string::npos) {
    body += "\n\n🔗 分享链接：" + *link;
  }
  constexpr std::string_view kResourceHead = "📚 资源列表";
  // The heading in the content is taken as a sign that the list is already there, so the whole
  // section is skipped.
  if (extras.enable_resource_list.value_or(false) && extras.resource_list &&
      content.find(kResourceHead) == std::string::npos) {
    std::string lines;
    for (const auto& item : *extras.resource_list) {
      if (!item.empty()) lines += "\n" + item;
    }
    // Empty items add no line, and if nothing remains the heading is left out too.
    if (!lines.empty()) body += "\n\n" + std::string(kResourceHead) + lines;
  }
  if (!tags.empty()) {
    body += "\n\n";
    // Each tag gets a "#", with a space before all but the first.
    for (std::size_t i = 0; i < tags.size(); ++i) body += (i ? " #" : "#") + tags[i];
  }
  return body;
}

// The client and clock are held by reference and must outlive the publisher.
XiaohongshuPublisher::XiaohongshuPublisher(browser::CdpClient& client, browser::Clock& clock, browser::LogSink console,
                                           XiaohongshuSiteAddress site)
    : client_(client), clock_(clock), console_(std::move(console)), site_(std::move(site)) {}

void XiaohongshuPublisher::say(const std::string& line) const {
  console_(std::string(kXiaohongshuSite.log_tag) + line);
}

SitePublishResult XiaohongshuPublisher::step_failed(const std::string& what, const CdpError& error) const {
  // Asked first, because a stop or a closed browser can show up as a plain step error; clicked_
  // lets the reply reflect a click that may have been sent.
  if (auto stopped = interrupted_reply(kXiaohongshuSite, kXiaohongshuTexts, client_, clicked_)) {
    say("⚠️ " + stopped->message);
    return *stopped;
  }
  say("⚠️ " + what + ": " + error.diagnostic());
  return plain(what + ": " + error.diagnostic());
}

CdpResult<bool> XiaohongshuPublisher::check_login_required() {
  auto v = browser::cdp_evaluate(client_, browser::named_script("login", kLoginScript));
  if (!v) return v.error();
  return browser::eval_result_value(v.value());
}

// `dropped` is added to, not replaced, so what the caller already recorded stays in the report.
CdpResult<void> XiaohongshuPublisher::upload_images(const std::vector<std::string>& images,
                                                    std::vector<std::string>& dropped) {
  say("开始上传 " + std::to_string(images.size()) + " 张图片...");
  for (const char* selector : kFileInputs) {
    if (!browser::cdp_element_exists(client_, selector)) continue;
    say(std::string("✅ 找到上传输入框: ") + selector);
    std::vector<std::string> kept;
    // Names on disk already (resolve_publish_images): looked at as they are.
    for (const auto& path : images) {
      if (disk_file_exists(path)) {
        kept.push_back(path);
      } else {
        dropped.push_back("图片文件不存在，已跳过: " + path);
      }
    }
    // Reached when no listed file is on disk any more. post_note ends the run on this error,
    // whereas one missing picture among others is only noted.
    if (kept.empty()) return CdpError::invalid_response("没有有效的图片文件");
    for (std::size_t i = 0; i < kept.size(); ++i) {
      say("上传第 " + std::to_string(i + 1) + " 张图片...");
      // One file per call, so a failing picture can be noted and skipped while the rest still go
      // up. The pause follows successful uploads only.
      if (auto uploaded = browser::cdp_upload_files(client_, selector, {kept[i]}); uploaded) {
        clock_.sleep(Millis(2000));
      } else {
        dropped.push_back("图片上传失败，已跳过: " + kept[i] + "（" + uploaded.error().display() + "）");
      }
    }
    clock_.sleep(Millis(3000));
    return {};
  }
  return CdpError::invalid_response("未找到图片上传输入框");
}

CdpResult<void> XiaohongshuPublisher::fill_title(const std::string& title) {
  for (const char* selector : kTitleInputs) {
    if (!browser::cdp_element_exists(client_, selector)) continue;
    say(std::string("✅ 找到标题输入框: ") + selector);
    // A failed click or typing tries the next selector; when none is left, the error is the same
    // as for a missing input.
    if (!browser::cdp_click(client_, selector)) continue;
    clock_.sleep(Millis(500));
    if (browser::cdp_type_text(client_, selector, title)) return {};
  }
  return CdpError::invalid_response("未找到标题输入框");
}

CdpResult<void> XiaohongshuPublisher::fill_body(const std::string& body) {
  auto filled = browser::cdp_evaluate(client_, fill_script(body));
  // Returns when the evaluation itself fails. Typing is tried only when the script ran and matched
  // no editor.
  if (!filled) return filled.error();
  if (browser::eval_result_value(filled.value())) {
    say("✅ 正文填写成功");
    clock_.sleep(Millis(500));
    return {};
  }
  say("JavaScript 方法失败，使用备用方法...");
  // The log gets the wait's own diagnostic, while the caller gets the same fixed message as for
  // the click and typing failures below.
  if (auto found = browser::cdp_wait_for_element(client_, kBodyEditor, 5000); !found) {
    say("❌ 未找到正文输入框: " + found.error().diagnostic());
    return CdpError::invalid_response("未找到正文输入框");
  }
  say("✅ 找到正文输入框");
  // A failed scroll is tolerated, since the click after it decides whether the editor can be used.
  if (browser::cdp_scroll_into_view(client_, kBodyEditor)) clock_.sleep(Millis(500));
  if (!browser::cdp_click(client_, kBodyEditor)) return CdpError::invalid_response("未找到正文输入框");
  clock_.sleep(Millis(500));
  if (!browser::cdp_type_text(client_, kBodyEditor, body)) return CdpError::invalid_response("未找到正文输入框");
  say("✅ 正文填写成功");
  return {};
}

CdpResult<void> XiaohongshuPublisher::click_publish() {
  say("开始查找发布按钮...");
  auto found = browser::cdp_evaluate(client_, publish_button_script(false));
  if (!found) return found.error();
  // Checked before tagging, so a missing button is reported while clicked_ is still false.
  if (!browser::eval_result_value(found.value())) {
    say("❌ 未找到发布按钮");
    return CdpError::invalid_response("未找到发布按钮");
  }
  say("✅ 找到发布按钮");
  (void)browser::cdp_evaluate(client_, publish_button_script(true));
  say("点击发布按钮...");
  // Set before the click, because an error from it does not prove that the page received nothing.
  clicked_ = true;
  if (auto clicked = browser::cdp_click(client_, kPublishButton); !clicked) return clicked.error();
  say("✅ 点击命令已发送");
  // Leaves time for the success text or page to appear before post_note looks for it.
  clock_.sleep(Millis(5000));
  return {};
}

// Only navigation and the sign-in check return a CdpError; later failures go through step_failed
// and come back as a reply.
CdpResult<SitePublishResult> XiaohongshuPublisher::post_note(const XiaohongshuNote& note,
                                                             const std::vector<std::string>& images,
                                                             std::vector<std::string> dropped) {
  PublishReport report;
  report.dropped = std::move(dropped);
  say("===== 开始发布小红书笔记 =====");
  say("标题: " + note.title);
  say("内容长度: " + std::to_string(note.content.size()));
  say("图片数量: " + std::to_string(images.size()));
  say("标签数量: " + std::to_string(note.tags.size()));
  say("导航到小红书发布页面...");
  // The fixed wait after this lets the page render, since the sign-in check reads whatever text is
  // there at that moment.
  if (auto moved = browser::cdp_navigate(client_, site_.publish_page); !moved) return moved.error();
  clock_.sleep(Millis(5000));
  auto login = check_login_required();
  if (!login) return login.error();
  if (login.value()) {
    say("⚠️ 需要登录小红书账号");
    return plain("需要登录小红书账号，请在浏览器中完成登录");
  }

  if (!images.empty()) {
    say("开始上传图片...");
    // An error here ends the run before the click, so no note goes out; pictures skipped one by
    // one do not cause it.
    if (auto uploaded = upload_images(images, report.dropped); !uploaded) return step_failed("图片上传失败", uploaded.error());
    say("✅ 图片上传成功");
  }

  say("填写标题...");
  if (auto titled = fill_title(note.title); !titled) return step_failed("填写标题失败", titled.error());
  say("✅ 标题填写成功");
  clock_.sleep(Millis(1000));

  say("填写正文...");
  say("开始查找正文输入框...");
  clock_.sleep(Millis(2000));
  // Uses the composed body with link, list and tags; note.content serves only for the length in
  // the log.
  if (auto filled = fill_body(note.body); !filled) return step_failed("填写正文失败", filled.error());

  say("点击发布按钮...");
  if (auto published = click_publish(); !published) return step_failed("发布失败", published.error());

  // The click was sent; only the page's own confirmation counts as published,
  // and a stop before the check leaves the outcome open.
  report.clicked = true;
  auto check = browser::cdp_evaluate(client_, browser::named_script("published", kPublishedScript));
  // No answer leaves the outcome as not_known, with the flags recording a stop or a closed
  // browser.
  if (!check) {
    report.cancelled = browser::automation_cancelled();
    report.browser_closed = client_.closed();
    report.final_check = FinalCheck::not_known;
  } else {
    // An answer without confirmation counts as failed, even though the click was sent.
    report.final_check = browser::eval_result_value(check.value()) ? FinalCheck::passed : FinalCheck::failed;
  }
  auto result = publish_result(kXiaohongshuSite, report, kXiaohongshuTexts);
  say(result.success ? "✅ 发布成功" : "⚠️ " + result.message);
  return result;
}

Result<Json> post_note_with(const XiaohongshuRequest& request, const PublishEnv& env,
                            const XiaohongshuSiteAddress& site) {
  // Comes first, so flags left by an earlier run do not affect this one.
  reset_publish_flags();
  // Pictures are resolved before the browser is opened; those left out here start the report's
  // dropped list.
  auto [images, dropped] = resolve_publish_images(request.images, env, "图片文件不存在，跳过");
  auto client = open_publish_client(request.edge_config, env);
  if (!client) return std::move(client).take_error();
  const XiaohongshuNote note{request.title, request.content, request.tags,
                             compose_note_body(request.content, request.tags, request.extras)};
  XiaohongshuPublisher publisher(*client.value(), *env.clock, env.console, site);
  auto outcome = publisher.post_note(note, images, std::move(dropped));
  // Errors are logged and fail the command, while an unsuccessful reply is still returned as JSON.
  if (!outcome) {
    const std::string failure = std::string(kXiaohongshuSite.failure_prefix) + ": " + outcome.error().display();
    publish_log(env, "ERROR", failure);
    return fail(failure);
  }
  return to_json(outcome.value());
}

Result<Json> xiaohongshu_post_note(ipc::CommandEnv& env, std::string title, std::string content,
                                   std::vector<std::string> images, std::vector<std::string> tags,
                                   std::optional<std::string> shareLink, std::optional<bool> enableShareLink,
                                   std::optional<std::vector<std::string>> resourceList,
                                   std::optional<bool> enableResourceList,
                                   std::optional<browser::EdgeConfig> edgeConfig) {
  // Filled by position. Title and content share a type, as do images and tags, so swapping either
  // pair would compile without complaint.
  XiaohongshuRequest request{std::move(title),
                             std::move(content),
                             std::move(images),
                             std::move(tags),
                             NoteExtras{std::move(shareLink), enableShareLink, std::move(resourceList), enableResourceList},
                             std::move(edgeConfig)};
  return post_note_with(request, command_publish_env(env));
}

}  // namespace lumdra::publish
