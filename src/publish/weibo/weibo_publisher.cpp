/*
 * Posts one weibo by driving the site's home page in a browser tab. A request has its pictures
 * resolved and a browser client opened, then takes the text path or the block path; the two differ
 * in how they fill the composer and share open_home before it and finish after it. Navigation and
 * sign-in check errors leave as a CdpError and fail the command, while a later step's failure
 * becomes an unsuccessful reply. Order matters in finish: the page is marked and the composer
 * compared before the send, because the verdict afterwards rests on both. clicked_ carries the
 * state of the send into the reply for a stopped run.
 */
#include "publish/weibo/weibo_publisher.hpp"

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

// Tried in this order by the typing fallback of fill_content, the narrower selector first.
constexpr std::array<const char*, 2> kTypedInputs = {"main textarea", "textarea"};
// The block path also accepts editable divs, but only after both textarea selectors have failed.
constexpr std::array<const char*, 4> kPasteInputs = {
    "main textarea",
    "textarea",
    "div[role='textbox'][contenteditable='true']",
    "div[contenteditable='true']",
};
constexpr std::array<const char*, 2> kFileInputs = {"input[type='file']", "input[type='file'][accept*='image']"};

// True means a sign-in is needed. The sign-in words decide first; after that one rendered send
// button or textarea is enough to count as signed in. A page showing none of them, such as one
// still loading, also answers true. offsetParent is null for an element under display:none, so
// hidden controls do not count.
constexpr const char* kLoginScript = R"((() => {
  const text = (document.body && document.body.innerText) || '';
  if (text.includes('登录/注册') || text.includes('扫码登录')) return true;
  const send = Array.from(document.querySelectorAll('button'))
      .find(b => (b.innerText || b.textContent || '').includes('发送'));
  for (const el of [send, document.querySelector('main textarea'), document.querySelector('textarea')]) {
    if (el && el.offsetParent !== null) return false;
  }
  return true;
})())";

// Looks in main first, then climbs from the send button through at most five ancestors (levels 0
// to 4, starting at its parent), then takes the first rendered textarea anywhere. fill_content
// uses the answer only to learn whether a composer exists; value_script does its own search.
constexpr const char* kLocateScript = R"((() => {
  const rendered = el => !!el && el.offsetParent !== null;
  const main = document.querySelector('main textarea');
  if (rendered(main)) return main;
  const send = Array.from(document.querySelectorAll('button')).find(b => (b.innerText || '').includes('发送'));
  let node = send ? send.parentElement : null;
  for (let level = 0; node && level < 5; ++level, node = node.parentElement) {
    const area = node.querySelector('textarea');
    if (rendered(area)) return area;
  }
  const any = Array.from(document.querySelectorAll('textarea')).find(rendered);
  return any || null;
})())";

// The fill and set-value scripts; `clear` empties the value first.
std::string value_script(const std::string& text, bool clear) {
  // Assigning el.value fires no events by itself, so input, change and keyup are dispatched for
  // page code that listens to them. The text lands inside a double-quoted script literal and must
  // go through escape_script_text, or a quote or line break in it would end the literal early. The
  // script answers false when there is no composer.
  return browser::named_script("set value", std::string(R"((() => {
  const el = document.querySelector('main textarea') ||
      Array.from(document.querySelectorAll('textarea')).find(t => t.offsetParent !== null);
  if (!el) return false;
  el.scrollIntoView({behavior: 'smooth', block: 'center'});
  el.click();
  el.focus();
  )") + (clear ? "el.value = '';\n  " : "") +
         "el.value = \"" + escape_script_text(text) + R"(";
  el.dispatchEvent(new Event('input', {bubbles: true}));
  el.dispatchEvent(new Event('change', {bubbles: true}));
  el.dispatchEvent(new KeyboardEvent('keyup', {bubbles: true}));
  return true;
})())");
}

// Only looks; null means no rendered picture button, and upload_images then goes straight to the
// file inputs.
constexpr const char* kImageButtonScript = R"((() => {
  const el = Array.from(document.querySelectorAll('button'))
      .find(b => (b.innerText || b.textContent || '').includes('图片') && b.offsetParent !== null);
  return el || null;
})())";

// Repeats the search of kImageButtonScript because each script runs on its own and no element is
// handed from one to the next. Keep the two conditions alike.
constexpr const char* kImageButtonClickScript = R"((() => {
  const el = Array.from(document.querySelectorAll('button'))
      .find(b => (b.innerText || b.textContent || '').includes('图片') && b.offsetParent !== null);
  if (!el) return false;
  el.click();
  return true;
})())";

// Compares the whole trimmed label, where the other scripts accept a label that merely contains
// the word, so a longer label around 发送 is not clicked. Disabled and unrendered buttons are passed
// over, and the return after the first click keeps it to one send.
constexpr const char* kSendScript = R"((() => {
  for (const b of document.querySelectorAll('button')) {
    if ((b.innerText || b.textContent || '').trim() === '发送' && !b.disabled && b.offsetParent !== null) {
      b.click();
      return true;
    }
  }
  return false;
})())";

// The composer the send button belongs to, as the final check reads it.
constexpr const char* kComposerExpression =
    "document.querySelector('main textarea') || "
    "Array.from(document.querySelectorAll('textarea')).find(t => t.offsetParent !== null) || "
    "document.querySelector(\"div[contenteditable='true']\")";

// Before sending: marks this page (a reload or navigation loses the mark)
// and answers whether the composer holds our text, blanks aside.
std::string mark_script(const std::string& text) {
  // Whitespace is removed on both sides, so line breaks that the composer stores differently do
  // not spoil the match: "a\n\nb" and "a b" both become "ab". The mark is set before the composer
  // is looked up, so it stays even when the answer is false.
  return browser::named_script("mark", std::string(R"((() => {
  window.__lumdraWeiboMark = true;
  const el = )") + kComposerExpression + R"(;
  if (!el) return false;
  const squeeze = s => (s || '').replace(/\s+/g, '');
  return squeeze('value' in el ? el.value : el.innerText) === squeeze(")" + escape_script_text(text) + R"(");
})())");
}

// After sending: {marked: the page is still the one we marked, empty: true
// when the composer is empty, false when it still holds text, null when
// there is no composer to look at}.
std::string sent_script() {
  // A textarea has a value and an editable div does not, hence the test before reading. Trimming
  // lets a lone line break left in the composer count as empty.
  return browser::named_script("sent", std::string(R"((() => {
  const marked = window.__lumdraWeiboMark === true;
  const el = )") + kComposerExpression + R"(;
  if (!el) return {marked, empty: null};
  const value = 'value' in el ? el.value : el.innerText;
  return {marked, empty: (value || '').trim() === ''};
})())");
}

// Expects the wrapped form {"result": {"value": ...}}; a missing value and a null one both count
// as absent.
bool present(const Json& v) {
  return v.is_object() && v.contains("result") && v["result"].is_object() && v["result"].contains("value") &&
         !v["result"]["value"].is_null();
}

// The script's boolean answer, if it gave one.
std::optional<bool> boolean_answer(const Json& v) {
  // Accepts a bare boolean as well as the wrapped form, and keeps "no boolean given" apart from
  // false.
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_object() && v.contains("result") && v["result"].is_object() && v["result"].contains("value") &&
      v["result"]["value"].is_boolean()) {
    return v["result"]["value"].get<bool>();
  }
  return std::nullopt;
}

// The final check's verdict from the page's answer to sent_script.
FinalCheck sent_check(const Json& v, bool held) {
  // Starts with the whole answer and steps inside only when it is wrapped, so both forms go
  // through the same checks.
  const Json* answer = &v;
  if (v.is_object() && v.contains("result") && v["result"].is_object() && v["result"].contains("value")) {
    answer = &v["result"]["value"];
  }
  if (!answer->is_object() || answer->value("marked", false) != true) return FinalCheck::not_known;  // reloaded or left
  const auto empty = answer->find("empty");
  // An empty of null means there was no composer to read, which proves neither success nor
  // failure.
  if (empty == answer->end() || !empty->is_boolean()) return FinalCheck::not_known;
  // Text still in the composer means failure whatever held says. An empty one passes only if it
  // held our text before: {marked: true, empty: true} with held false gives not_known.
  if (!empty->get<bool>()) return FinalCheck::failed;
  return held ? FinalCheck::passed : FinalCheck::not_known;
}

// Characters of a UTF-8 text (continuation bytes not counted).
std::size_t char_count(const std::string& text) {
  // Continuation bytes have the form 10xxxxxx, so masking with 0xC0 yields 0x80 for them. "微a" is
  // four bytes, two of them continuation bytes, and counts as 2.
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// An unsuccessful reply that carries only a message; both optional fields stay empty.
SitePublishResult plain(std::string message) {
  return SitePublishResult{kWeiboSite, false, std::nullopt, std::move(message), std::nullopt};
}

}  // namespace

std::string compose_weibo_text(const std::string& content, const std::optional<std::string>& share_link,
                               const std::optional<bool>& enable_share_link) {
  // An unset switch counts as off. With content "hi" and an enabled link "L" the result is
  // "hi\n\n🔗：L".
  if (enable_share_link.value_or(false) && share_link && !share_link->empty()) {
    return content + "\n\n🔗：" + *share_link;
  }
  return content;
}

std::string join_weibo_blocks(const std::vector<ContentBlockData>& blocks) {
  std::string out;
  // The separator goes before each block except the first, so {"a", "b"} gives "a\n\nb". Empty
  // blocks are not skipped and still bring their separator; an empty list gives an empty text.
  for (std::size_t i = 0; i < blocks.size(); ++i) out += (i ? "\n\n" : "") + blocks[i].content;
  return out;
}

// Keeps references to the client and the clock, so both must outlive the publisher.
WeiboPublisher::WeiboPublisher(browser::CdpClient& client, browser::Clock& clock, browser::LogSink console,
                               WeiboSiteAddress site)
    : client_(client), clock_(clock), console_(std::move(console)), site_(std::move(site)) {}

void WeiboPublisher::say(const std::string& line) const { console_(std::string(kWeiboSite.log_tag) + line); }

// Passes clicked_ along, so the reply can depend on whether the send may already have gone out.
std::optional<SitePublishResult> WeiboPublisher::stopped_reply() const {
  auto stopped = interrupted_reply(kWeiboSite, kWeiboTexts, client_, clicked_);
  if (stopped) say("⚠️ " + stopped->message);
  return stopped;
}

// A stop or a closed browser can surface as an ordinary step error, so that case is asked about
// before the error itself is reported.
SitePublishResult WeiboPublisher::failed_step(const std::string& what, const CdpError& error) const {
  if (auto stopped = stopped_reply()) return *stopped;
  say("⚠️ " + what + ": " + error.diagnostic());
  return plain(what + ": " + error.diagnostic());
}

CdpResult<bool> WeiboPublisher::check_login_required() {
  auto v = browser::cdp_evaluate(client_, browser::named_script("login", kLoginScript));
  if (!v) return v.error();
  return browser::eval_result_value(v.value());
}

CdpResult<void> WeiboPublisher::fill_content(const std::string& text) {
  say("开始查找发布输入框...");
  auto located = browser::cdp_evaluate(client_, browser::named_script("locate composer", kLocateScript));
  if (!located) return located.error();
  if (present(located.value())) {
    auto filled = browser::cdp_evaluate(client_, value_script(text, true));
    // A failed evaluation ends the step here; only a script that ran and answered false goes on to
    // typing.
    if (!filled) return filled.error();
    if (browser::eval_result_value(filled.value())) {
      say("✅ 通过 JavaScript 填写内容成功");
      clock_.sleep(Millis(1000));
      return {};
    }
  }
  say("JavaScript 方法失败，使用备用方法...");
  // Each selector gets its own wait. A failed click or a failed typing moves on to the next
  // selector, while a failed scroll just skips the pause.
  for (const char* selector : kTypedInputs) {
    if (!browser::cdp_wait_for_element(client_, selector, 5000)) continue;
    say(std::string("✅ 找到发布输入框: ") + selector);
    if (browser::cdp_scroll_into_view(client_, selector)) clock_.sleep(Millis(500));
    if (!browser::cdp_click(client_, selector)) continue;
    clock_.sleep(Millis(500));
    if (browser::cdp_type_text(client_, selector, text)) {
      say("✅ 内容填写成功");
      return {};
    }
  }
  return CdpError::invalid_response("未找到发布输入框");
}

// Whatever the log lines say, this calls cdp_type_text on each selector in turn, without a wait or
// click of its own, and takes the first that succeeds.
CdpResult<void> WeiboPublisher::paste_content(const std::string& text) {
  say("通过剪贴板粘贴内容...");
  for (const char* selector : kPasteInputs) {
    if (browser::cdp_type_text(client_, selector, text)) {
      say(std::string("✅ 内容输入成功（真实键盘模拟）：") + selector);
      return {};
    }
  }
  // Without `clear` the script omits the separate emptying step; the assignment still replaces the
  // whole value.
  auto set = browser::cdp_evaluate(client_, value_script(text, false));
  if (!set) return set.error();
  if (browser::eval_result_value(set.value())) {
    say("✅ 剪贴板粘贴成功");
    return {};
  }
  say("⚠️ 剪贴板粘贴失败");
  return CdpError::protocol("无法通过剪贴板粘贴内容");
}

CdpResult<void> WeiboPublisher::upload_images(const std::vector<std::string>& images) {
  say("开始上传 " + std::to_string(images.size()) + " 张图片...");
  auto button = browser::cdp_evaluate(client_, browser::named_script("find picture button", kImageButtonScript));
  if (!button) return button.error();
  // The click's result is ignored because the search for a file input below decides whether the
  // step can go on.
  if (present(button.value())) {
    (void)browser::cdp_evaluate(client_, browser::named_script("click picture button", kImageButtonClickScript));
    clock_.sleep(Millis(1000));
  } else {
    say("⚠️ 未找到图片按钮，尝试直接查找文件输入框");
  }
  for (const char* selector : kFileInputs) {
    if (!browser::cdp_element_exists(client_, selector)) continue;
    say(std::string("✅ 找到文件上传输入框: ") + selector);
    // Hands over all pictures in one call. An upload error is returned at once, without trying the
    // next selector.
    if (auto uploaded = browser::cdp_upload_files(client_, selector, images); !uploaded) return uploaded.error();
    say("等待图片上传完成...");
    // A fixed pause; success here means the files were handed over, not that the page reported
    // them as uploaded.
    clock_.sleep(Millis(3000));
    return {};
  }
  return CdpError::invalid_response("未找到文件上传输入框");
}

CdpResult<void> WeiboPublisher::click_send() {
  auto sent = browser::cdp_evaluate(client_, browser::named_script("send", kSendScript));
  if (!sent) return sent.error();
  if (!browser::eval_result_value(sent.value())) return CdpError::invalid_response("未找到发送按钮或按钮不可用");
  say("✅ 发送按钮点击成功");
  // Gives the page time to take the post and empty the composer before finish reads it; a shorter
  // wait could make a good send look failed.
  clock_.sleep(Millis(5000));
  return {};
}

// Has three outcomes: an error, a reply that ends the run because a sign-in is needed, or an empty
// optional that lets the caller go on.
CdpResult<std::optional<SitePublishResult>> WeiboPublisher::open_home() {
  say("导航到微博首页...");
  if (auto moved = browser::cdp_navigate(client_, site_.home); !moved) return moved.error();
  (void)browser::cdp_bring_to_front(client_);
  clock_.sleep(Millis(5000));
  say("检查登录状态...");
  auto login = check_login_required();
  if (!login) return login.error();
  if (login.value()) {
    say("⚠️ 需要登录微博账号，请在浏览器中完成登录");
    return std::optional<SitePublishResult>(plain("请在浏览器中登录微博账号"));
  }
  say("✅ 已登录或无需登录");
  clock_.sleep(Millis(2000));
  return std::optional<SitePublishResult>();
}

SitePublishResult WeiboPublisher::finish(const std::string& text, const std::vector<std::string>& images,
                                         PublishReport report) {
  if (!images.empty()) {
    say("开始上传图片...");
    // A picture failure does not stop the post. It is noted in report.dropped and the text goes
    // out alone.
    if (auto uploaded = upload_images(images); uploaded) {
      say("✅ 图片上传成功");
    } else {
      say("⚠️ 图片上传失败: " + uploaded.error().diagnostic() + "，继续发布");
      report.dropped.push_back("图片未能上传（" + uploaded.error().display() + "），微博不含图片");
    }
    clock_.sleep(Millis(2000));
  }
  // An emptied composer shows the post was taken only when it held our text
  // before the send and the page is still the one it was typed into.
  auto marked = browser::cdp_evaluate(client_, mark_script(text));
  // A mark script that failed or gave no boolean counts as "did not hold our text", which rules
  // out a passed verdict later.
  const bool held = marked && boolean_answer(marked.value()).value_or(false);
  // The last point at which a stop ends the run before the click.
  if (auto stopped = stopped_reply()) return *stopped;
  say("点击发送按钮...");
  // Set before the call, since the click may reach the page even when its answer is lost.
  clicked_ = true;
  if (auto sent = click_send(); !sent) return failed_step("发送失败", sent.error());
  // A stop before the check leaves the outcome open.
  report.clicked = true;
  auto check = browser::cdp_evaluate(client_, sent_script());
  // Without an answer the outcome is not_known; the two flags record whether a stop or a closed
  // browser was behind it.
  if (!check) {
    report.cancelled = browser::automation_cancelled();
    report.browser_closed = client_.closed();
    report.final_check = FinalCheck::not_known;
  } else {
    report.final_check = sent_check(check.value(), held);
  }
  auto result = publish_result(kWeiboSite, report, kWeiboTexts);
  say(result.success ? "✅ 微博发布成功" : "⚠️ " + result.message);
  return result;
}

CdpResult<SitePublishResult> WeiboPublisher::publish(const std::string& text, const std::vector<std::string>& images,
                                                     std::vector<std::string> dropped) {
  say("===== 开始发布微博 =====");
  // Counts bytes, whereas the block path logs characters.
  say("内容长度: " + std::to_string(text.size()));
  say("图片数量: " + std::to_string(images.size()));
  auto home = open_home();
  if (!home) return home.error();
  if (home.value()) return *home.value();
  say("查找发布输入框...");
  if (auto filled = fill_content(text); !filled) return failed_step("填写内容失败", filled.error());
  say("✅ 内容填写成功");
  clock_.sleep(Millis(1000));
  PublishReport report;
  report.dropped = std::move(dropped);
  return finish(text, images, std::move(report));
}

CdpResult<SitePublishResult> WeiboPublisher::publish_with_blocks(const std::vector<ContentBlockData>& blocks,
                                                                 const std::vector<std::string>& images,
                                                                 std::vector<std::string> dropped) {
  say("===== 开始分步骤粘贴微博 =====");
  say("内容块数量: " + std::to_string(blocks.size()));
  say("图片数量: " + std::to_string(images.size()));
  auto home = open_home();
  if (!home) return home.error();
  if (home.value()) return *home.value();
  say("在剪贴板中拼接内容块...");
  // The same joined text is pasted and later given to finish, so the comparison before the send
  // matches what was entered.
  const std::string text = join_weibo_blocks(blocks);
  say("拼接完成，总长度: " + std::to_string(char_count(text)) + " 字符");
  say("通过剪贴板粘贴内容...");
  if (auto pasted = paste_content(text); !pasted) return failed_step("剪贴板粘贴失败", pasted.error());
  say("✅ 内容粘贴完成");
  PublishReport report;
  report.dropped = std::move(dropped);
  return finish(text, images, std::move(report));
}

Result<Json> post_weibo_with(const WeiboRequest& request, const PublishEnv& env, const WeiboSiteAddress& site) {
  // Clears the publish flags before any other work, so that nothing from an earlier run carries
  // into this one.
  reset_publish_flags();
  auto [images, dropped] = resolve_publish_images(request.images, env, "图片文件不存在，跳过图片上传");
  auto client = open_publish_client(request.edge_config, env);
  if (!client) return std::move(client).take_error();
  WeiboPublisher publisher(*client.value(), *env.clock, env.console, site);
  // A non-empty block list wins, and then content and the share link are not used; a missing or
  // empty list takes the text path.
  auto outcome = request.content_blocks && !request.content_blocks->empty()
                     ? publisher.publish_with_blocks(*request.content_blocks, images, std::move(dropped))
                     : publisher.publish(compose_weibo_text(request.content, request.share_link, request.enable_share_link),
                                         images, std::move(dropped));
  // Only a CdpError becomes a failed command. A reply with success false, such as a needed
  // sign-in, is still returned as JSON.
  if (!outcome) {
    const std::string failure = std::string(kWeiboSite.failure_prefix) + ": " + outcome.error().display();
    publish_log(env, "ERROR", failure);
    return fail(failure);
  }
  return to_json(outcome.value());
}

Result<Json> weibo_post_weibo(ipc::CommandEnv& env, std::optional<std::string> title, std::string content,
                              std::vector<std::string> images, std::optional<std::vector<ContentBlockData>> contentBlocks,
                              std::optional<std::string> shareLink, std::optional<bool> enableShareLink,
                              std::optional<browser::EdgeConfig> edgeConfig) {
  // Filled by position, so the order must follow the fields of WeiboRequest.
  WeiboRequest request{std::move(title),         std::move(content),   std::move(images),
                       std::move(contentBlocks), std::move(shareLink), enableShareLink,
                       std::move(edgeConfig)};
  return post_weibo_with(request, command_publish_env(env));
}

}  // namespace lumdra::publish
