/*
 * Posts one tweet through the automation tab: the title and text become one string, popups are
 * clicked away, the site is opened unless the tab already shows it, the composer is filled,
 * pictures are attached, and a publish button is clicked. The command function resets the stop
 * flags, opens the client and hands both over to a publisher for a single run. Steps go through
 * selector lists in order and take the first that works. Between steps the run asks whether it was
 * stopped or the browser was lost, and clicked_ tells that answer whether a tweet may already be
 * out.
 */
#include "publish/twitter/twitter_publisher.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "browser/automation_control.hpp"
#include "browser/input_ops.hpp"
#include "browser/page_ops.hpp"
#include "publish/twitter/twitter_cancel.hpp"

namespace lumdra::publish {

namespace {

using browser::CdpError;
using browser::CdpResult;
using browser::Millis;

// Used only to see whether the composer is shown. The generic contenteditable selector of
// kComposer is left out, because some other editable box would pass for the composer.
constexpr std::array<const char*, 3> kComposerVisible = {
    "div[data-testid='tweetTextarea_0']",
    "div[contenteditable='true'][data-testid='tweetTextarea_0']",
    "div[role='textbox'][data-testid='tweetTextarea_0']",
};
// Tried in order when typing; the last entry takes the first editable div on the page, so it must
// stay behind the specific ones.
constexpr std::array<const char*, 4> kComposer = {
    "div[data-testid='tweetTextarea_0']",
    "div[contenteditable='true'][data-testid='tweetTextarea_0']",
    "div[role='textbox'][data-testid='tweetTextarea_0']",
    "div[contenteditable='true']",
};
constexpr std::array<const char*, 3> kPublishButtons = {
    "button[data-testid='tweetButtonInline']",
    "button[data-testid='tweetButton']",
    "div[role='button'][data-testid='tweetButton']",
};
// The site's own test id goes first; the second entry takes the first file input of the page,
// whatever it belongs to.
constexpr std::array<const char*, 2> kFileInputs = {"input[data-testid='fileInput']", "input[type='file']"};
// Labels are matched as substrings in Chinese and in English, since the page follows the account's
// language.
constexpr std::array<const char*, 4> kMediaButtons = {
    "[data-testid='toolBar'] [aria-label*='媒体']",
    "[data-testid='toolBar'] [aria-label*='Media']",
    "[data-testid='toolBar'] button[aria-label*='媒体']",
    "[data-testid='toolBar'] button[aria-label*='Media']",
};

// Strips ASCII whitespace only, so a full-width space stays; text made of nothing but whitespace
// gives an empty string.
std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

// A text as a JSON string literal, safe inside a page script.
std::string js_text(const std::string& text) { return Json(text).dump(); }

// The first button (and, with `roles`, [role=button]) whose text contains one
// of the words; `click` clicks it and answers true, else the element itself.
std::string button_script(const std::vector<std::string>& words, bool roles, bool click) {
  // Builds a JavaScript array, for example ["取消","Cancel"]; js_text does the quoting, so a quote
  // inside a word cannot end the literal.
  std::string list = "[";
  for (std::size_t i = 0; i < words.size(); ++i) list += (i ? "," : "") + js_text(words[i]);
  list += "]";
  const std::string query = roles ? "'button, [role=\"button\"]'" : "'button'";
  // textContent stands in when innerText is empty, as it is for a label that is not rendered. The
  // match is a case-sensitive substring, so "Cancel" also matches "Cancel all", and the first hit
  // in document order wins. The search form answers null for no hit, which found() relies on.
  return browser::named_script(click ? "click button" : "find button",
                               "(() => { const words = " + list +
                                   "; const els = Array.from(document.querySelectorAll(" + query +
                                   ")); const el = els.find(b => { const t = b.innerText || b.textContent || ''; "
                                   "return words.some(w => t.includes(w)); }); " +
                                   (click ? "if (!el) return false; el.click(); return true; })()"
                                          : "return el || null; })()"));
}

std::string page_address(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object() && v.contains("result") && v["result"].is_object() && v["result"].contains("value") &&
      v["result"]["value"].is_string()) {
    return v["result"]["value"].get<std::string>();
  }
  return {};
}

}  // namespace

// Puts the title on a line above the text unless the title is blank, the blocks leave it out, or
// the text already starts with it. Title "Hi" with text "Hi\nbody" returns the text unchanged;
// with text "body" it gives "Hi\nbody".
std::string compose_tweet_text(const std::optional<std::string>& title, const std::string& text,
                               const std::optional<std::vector<ContentBlockData>>& blocks) {
  if (!title || trim(*title).empty()) return text;
  // No block list at all means the title is wanted; a list without a "title" block, even an empty
  // one, turns it off.
  if (blocks) {
    bool enabled = false;
    for (const auto& block : *blocks) enabled = enabled || block.type == "title";
    if (!enabled) return text;
  }
  const std::string head = trim(*title);
  // Without a line feed, find gives npos and substr takes the whole text. Trimming also removes
  // the "\r" of a CRLF line end, so such a first line still equals the title.
  const std::string first_line = trim(text.substr(0, text.find('\n')));
  if (first_line == head) return text;
  // The title goes in as given; the trimmed copy serves only for the comparison.
  return *title + "\n" + text;
}

TwitterPublisher::TwitterPublisher(browser::CdpClient& client, browser::Clock& clock, browser::LogSink console,
                                   TwitterSiteAddress site)
    : client_(client), clock_(clock), console_(std::move(console)), site_(std::move(site)) {}

void TwitterPublisher::say(const std::string& line) const { console_(std::string(kTwitterSite.log_tag) + line); }

// A failed evaluation counts as false, so callers that must tell "no" from a lost page have to ask
// stopped() as well.
bool TwitterPublisher::yes(const std::string& script) {
  auto v = browser::cdp_evaluate(client_, script);
  return v && browser::eval_result_value(v.value());
}

// Tests for a value that is not null rather than for true, because the search scripts return the
// element itself, or null when there is none. A failed evaluation counts as not found.
bool TwitterPublisher::found(const std::string& script) {
  auto v = browser::cdp_evaluate(client_, script);
  if (!v) return false;
  const auto& j = v.value();
  return j.is_object() && j.contains("result") && j["result"].is_object() && j["result"].contains("value") &&
         !j["result"]["value"].is_null();
}

// Clears dialogs that could cover the composer. Each one is optional: click results are dropped,
// and the one-second pause that lets the page settle is spent only when something was found.
// Search and click are separate scripts, so a button that vanishes in between just makes the click
// script answer false.
void TwitterPublisher::handle_popups() {
  say("检查并处理弹窗...");
  const auto pause = [this] { clock_.sleep(Millis(1000)); };
  if (found(button_script({"取消", "Cancel"}, false, false))) {
    say("发现浏览器关闭确认弹窗，点击取消");
    (void)browser::cdp_evaluate(client_, button_script({"取消", "Cancel"}, false, true));
    pause();
  }
  if (browser::cdp_element_exists(client_, "[data-testid='app-bar-close']")) {
    say("关闭通知提示");
    (void)browser::cdp_click(client_, "[data-testid='app-bar-close']");
    pause();
  }
  if (found(button_script({"稍后再说", "Later"}, true, false))) {
    say("点击稍后再说");
    (void)browser::cdp_evaluate(client_, button_script({"稍后再说", "Later"}, true, true));
    pause();
  }
  const std::vector<std::string> no_thanks = {"不，谢谢", "No thanks", "No, thanks"};
  if (found(button_script(no_thanks, true, false))) {
    say("点击不，谢谢");
    (void)browser::cdp_evaluate(client_, button_script(no_thanks, true, true));
    pause();
  }
  say("弹窗处理完成");
}

// Goes through the file input selectors; for each it first clicks a media button, then looks for
// the input and hands it the files. An error return does not end the run, as post_tweet then goes
// on with the text alone.
CdpResult<void> TwitterPublisher::upload_media(const std::vector<std::string>& media) {
  say("开始上传 " + std::to_string(media.size()) + " 个媒体文件...");
  for (const char* input : kFileInputs) {
    say(std::string("尝试查找文件输入: ") + input);
    for (const char* button : kMediaButtons) {
      if (!browser::cdp_element_exists(client_, button)) continue;
      say("找到媒体按钮，点击...");
      // The break leaves only the button loop, after the first click that worked; a failed click
      // moves on to the next label.
      if (browser::cdp_click(client_, button)) {
        clock_.sleep(Millis(1000));
        break;
      }
    }
    // Looked up after the button click, so that an input which the click adds to the page is found
    // too.
    if (!browser::cdp_element_exists(client_, input)) continue;
    say(std::string("✅ 找到文件输入: ") + input);
    std::vector<std::string> valid;
    for (const auto& path : media) {
      // Paths travel in a DevTools message, which is JSON and needs valid UTF-8; a path without a
      // target or with other bytes is left out of the list.
      auto target = shown_file_target(path);
      if (target && utf8::is_valid(*target)) valid.push_back(*std::move(target));
    }
    if (valid.empty()) {
      say("⚠️ 没有有效的媒体文件");
      return CdpError::invalid_response("没有有效的媒体文件");
    }
    say("准备上传 " + std::to_string(valid.size()) + " 个文件...");
    if (!browser::cdp_upload_files(client_, input, valid)) {
      say("❌ 文件上传失败");
      continue;
    }
    say("文件已设置，等待上传完成...");
    clock_.sleep(Millis(3000));
    // The preview is only logged. Once the input has accepted the files the method succeeds,
    // whether the preview is there, missing or could not be checked.
    auto preview = browser::cdp_evaluate(
        client_, browser::named_script("media preview",
                                       "(() => !!document.querySelector('[data-testid=\"attachments\"]'))()"));
    if (!preview) {
      say("⚠️ 无法检查媒体预览，但继续...");
    } else if (browser::eval_result_value(preview.value())) {
      say("✅ 媒体上传完成，已检测到预览");
    } else {
      say("⚠️ 媒体上传后未检测到预览，但继续...");
    }
    return {};
  }
  say("⚠️ 未找到文件输入元素，跳过图片上传");
  return CdpError::invalid_response("未找到文件输入元素");
}

// Tries a DevTools click, then el.click(), then synthetic mouse events, and returns at the first
// that reports success.
bool TwitterPublisher::click_publish(const std::string& selector) {
  say("开始点击按钮...");
  if (browser::cdp_click(client_, selector)) {
    say("✅ 直接点击成功");
    return true;
  }
  say("⚠️ 直接点击失败，尝试 JavaScript 点击...");
  // The selectors contain single quotes and land inside a single-quoted script string, so they
  // must be escaped first.
  const std::string find = "document.querySelector('" + browser::escape_selector(selector) + "')";
  auto scripted = browser::cdp_evaluate(
      client_, browser::named_script("script click",
                                     "(() => { const el = " + find +
                                         "; if (!el) return false; el.click(); return true; })()",
                                     selector));
  // A failed evaluation does not tell whether the click happened, so the method gives up here
  // instead of clicking again.
  if (!scripted) return false;
  if (browser::eval_result_value(scripted.value())) {
    say("✅ JavaScript 点击成功");
    return true;
  }
  say("⚠️ JavaScript 点击失败，尝试强制点击...");
  // Reached when the script before it found no element, so the element is looked up afresh. The
  // events bubble, which lets handlers on parent elements see them.
  if (yes(browser::named_script("forced click",
                                "(() => { const el = " + find +
                                    "; if (!el) return false; el.focus(); for (const type of ['mousedown', 'mouseup', "
                                    "'click']) { el.dispatchEvent(new MouseEvent(type, {bubbles: true, cancelable: "
                                    "true, view: window})); } return true; })()",
                                selector))) {
    say("✅ 强制点击成功");
    return true;
  }
  return false;
}

// Only a failed navigation is returned here directly as an error; a missing composer or publish
// button becomes a reply with success false. Fixed sleeps give the page time to react between
// steps, and stopped() is asked again after them, before the next action.
CdpResult<SitePublishResult> TwitterPublisher::post_tweet(const std::string& text,
                                                          const std::vector<std::string>& media) {
  PublishReport report;
  const auto answer = [&](PublishReport r) { return publish_result(kTwitterSite, r, kTwitterTexts); };
  const auto cancelled = [&] {
    PublishReport r;
    r.cancelled = true;
    return answer(r);
  };
  // A stop (either flag) or a lost browser ends the run with its own answer.
  const auto stopped = [&] { return interrupted_reply(kTwitterSite, kTwitterTexts, client_, clicked_); };
  const auto plain = [&](const char* message) {
    return SitePublishResult{kTwitterSite, false, std::nullopt, message, std::nullopt};
  };
  // Catches a stop that came in while the client was being opened, before the page is touched.
  if (twitter_cancelled()) return cancelled();
  say("===== 开始发布推文 =====");
  say("文案长度: " + std::to_string(text.size()));
  say("媒体文件数量: " + std::to_string(media.size()));
  handle_popups();

  say("检查当前页面...");
  auto href = browser::cdp_evaluate(client_, browser::named_script("page address", "(() => window.location.href)()"));
  bool navigate = true;
  // If the address cannot be read, navigate stays true and the home page is loaded. The domains
  // are searched for anywhere in the address, not just in the host.
  if (href) {
    const std::string address = page_address(href.value());
    if (address.find(site_.main_domain) != std::string::npos || address.find(site_.short_domain) != std::string::npos) {
      say("✅ 当前已在 Twitter 页面: " + address);
      say("跳过导航，直接使用当前页面");
      clock_.sleep(Millis(1000));
      navigate = false;
    } else {
      say("当前不在 Twitter 页面: " + address);
    }
  }
  if (navigate) {
    say("导航到 Twitter 主页...");
    if (auto moved = browser::cdp_navigate(client_, site_.home); !moved) return moved.error();
    clock_.sleep(Millis(3000));
    say("导航完成");
  }
  say("等待页面完全加载...");
  clock_.sleep(Millis(5000));

  say("等待输入框出现...");
  // Yields a script of the form (() => ["...","..."].some(...))(), true as soon as one selector's
  // first match is shown. offsetParent is null for an element hidden with display: none.
  std::string visible = "(() => [";
  for (std::size_t i = 0; i < kComposerVisible.size(); ++i) visible += (i ? "," : "") + js_text(kComposerVisible[i]);
  visible += "].some(s => { const el = document.querySelector(s); return !!el && el.offsetParent !== null; }))()";
  visible = browser::named_script("composer shown", visible);
  bool appeared = false;
  // Waits up to about 15 seconds, 30 probes with 500 ms between them. Running out is not fatal,
  // since the selector loop below waits for the element again.
  for (int attempt = 0; attempt < 30; ++attempt) {
    // Asked before each probe, because yes() turns a lost browser into false, which would look
    // like a composer that has not appeared yet.
    if (auto r = stopped()) return *r;
    if (yes(visible)) {
      say("✅ 输入框已出现");
      appeared = true;
      break;
    }
    if (attempt > 0 && attempt % 5 == 0) say("等待输入框出现... (" + std::to_string(attempt) + "/30)");
    clock_.sleep(Millis(500));
  }
  if (!appeared) say("⚠️ 输入框未在预期时间内出现，继续尝试...");

  say("开始查找发推输入框...");
  bool typed = false;
  for (std::size_t i = 0; i < kComposer.size() && !typed; ++i) {
    const std::string selector = kComposer[i];
    if (auto r = stopped()) return *r;
    say("尝试选择器 " + std::to_string(i + 1) + ": " + selector);
    // Each selector gets up to 5 seconds. A wait can also fail because of a stop, so the flags are
    // checked before the next selector is tried.
    if (auto waited = browser::cdp_wait_for_element(client_, selector, 5000); !waited) {
      say("选择器 " + selector + " 未找到元素: " + waited.error().diagnostic());
      if (auto r = stopped()) return *r;
      continue;
    }
    say("找到输入框，开始点击...");
    if (!browser::cdp_click(client_, selector)) {
      say("点击输入框失败");
      if (auto r = stopped()) return *r;
      continue;
    }
    say("点击输入框成功");
    clock_.sleep(Millis(500));
    say("开始输入文本...");
    if (!browser::cdp_type_text(client_, selector, text)) {
      say("文本输入失败");
      if (auto r = stopped()) return *r;
      continue;
    }
    say("文本输入成功");
    // Ends the selector loop after this pass, so the text is not typed again through another
    // selector that matches the same box.
    typed = true;
    if (!media.empty()) {
      if (auto r = stopped()) return *r;
      say("开始上传图片...");
      if (auto uploaded = upload_media(media); uploaded) {
        say("✅ 图片上传成功");
      } else {
        say("⚠️ 图片上传失败: " + uploaded.error().diagnostic() + "，继续发布纯文本");
        // The tweet still goes out without its pictures; this note carries the reason into the
        // final reply.
        report.dropped.push_back("图片未能上传（" + uploaded.error().display() + "），推文不含图片");
      }
    }
  }
  if (!typed) {
    // Checked first so that a stop or a closed browser is not reported as a missing composer.
    if (auto r = stopped()) return *r;
    say("错误: 无法找到发推输入框");
    return plain("无法找到发推输入框");
  }

  say("输入框操作完成，等待 1 秒...");
  clock_.sleep(Millis(1000));
  say("开始查找发布按钮...");
  clock_.sleep(Millis(2000));

  bool clicked = false;
  for (std::size_t i = 0; i < kPublishButtons.size() && !clicked; ++i) {
    const std::string selector = kPublishButtons[i];
    if (auto r = stopped()) return *r;
    say("尝试按钮选择器 " + std::to_string(i + 1) + ": " + selector);
    bool present = false;
    // Up to 20 looks, 500 ms apart, so a selector that never matches costs about 10 seconds before
    // the next one gets its turn.
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (auto r = stopped()) return *r;
      if (browser::cdp_element_exists(client_, selector)) {
        say("✅ 找到按钮: " + selector);
        present = true;
        break;
      }
      if (attempt > 0 && attempt % 5 == 0) say("等待按钮出现... (" + std::to_string(attempt) + "/20)");
      clock_.sleep(Millis(500));
    }
    if (!present) {
      say("按钮选择器 " + selector + " 未找到");
      continue;
    }
    say("检查按钮是否可用...");
    const std::string enabled_script = browser::named_script(
        "enabled",
        "(() => { const el = document.querySelector('" + browser::escape_selector(selector) +
            "'); return !!el && !el.disabled && el.offsetParent !== null; })()",
        selector);
    bool enabled = false;
    // A button that is present may still be disabled, for instance while media is being processed,
    // so it gets about 5 more seconds to become usable.
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (auto r = stopped()) return *r;
      auto state = browser::cdp_evaluate(client_, enabled_script);
      if (!state) {
        if (auto r = stopped()) return *r;
        say("检查按钮状态失败");
        break;
      }
      if (browser::eval_result_value(state.value())) {
        say("✅ 按钮可用");
        enabled = true;
        break;
      }
      if (attempt > 0 && attempt % 3 == 0) say("按钮仍不可用，继续等待... (" + std::to_string(attempt) + "/10)");
      clock_.sleep(Millis(500));
    }
    if (!enabled) {
      say("⚠️ 按钮不可用（已禁用或隐藏），尝试下一个选择器");
      continue;
    }
    if (auto r = stopped()) return *r;
    // Set before the click, not after: the click may reach the page even if its answer is lost,
    // and a later interruption must then not claim that nothing was sent.
    clicked_ = true;
    if (!click_publish(selector)) {
      say("❌ 所有点击方法都失败");
      if (auto r = stopped()) return *r;
      continue;
    }
    say("✅ 发布按钮点击成功！");
    clicked = true;
  }
  if (!clicked) {
    if (auto r = stopped()) return *r;
    say("错误: 无法找到或点击发布按钮");
    return plain("无法找到或点击发布按钮");
  }

  say("等待发布完成（3秒）...");
  clock_.sleep(Millis(3000));
  // An emptied composer is taken as the sign that the tweet went out; the element must still be
  // there and hold only whitespace. Text left in it gives FinalCheck::failed.
  auto check = browser::cdp_evaluate(
      client_, browser::named_script("composer emptied",
                                     "(() => { const el = "
                                     "document.querySelector('div[data-testid=\"tweetTextarea_0\"]'); "
                                     "return !!el && el.innerText.trim() === ''; })()"));
  // A stop or a lost page leaves the outcome unknown: never reported as sent.
  report.clicked = true;
  // With no answer from the page the result is not_known, and the report adds whether a stop or a
  // closed browser was behind it.
  if (!check) {
    report.final_check = FinalCheck::not_known;
    if (twitter_cancelled() || browser::automation_cancelled()) report.cancelled = true;
    report.browser_closed = client_.closed();
  } else {
    report.final_check = browser::eval_result_value(check.value()) ? FinalCheck::passed : FinalCheck::failed;
  }
  return answer(report);
}

namespace {

// Log form of an optional: Some("text") with JSON quoting, or None.
std::string debug_text(const std::optional<std::string>& v) {
  return v ? "Some(" + Json(*v).dump() + ")" : "None";
}
std::string debug_bool(const std::optional<bool>& v) {
  return v ? std::string("Some(") + (*v ? "true" : "false") + ")" : "None";
}

}  // namespace

// Flags are reset before the client opens, so a stop left from an earlier run does not end this
// one, while a stop given during opening still counts.
Result<Json> post_tweet_with(const TweetRequest& request, const PublishEnv& env, const TwitterSiteAddress& site) {
  reset_publish_flags();
  publish_log(env, "INFO", "[Twitter Command] 收到发布推文请求");
  publish_log(env, "INFO",
              "收到的内容块数量: " + std::to_string(request.content_blocks ? request.content_blocks->size() : 0));
  publish_log(env, "INFO", "收到的分享链接: " + debug_text(request.share_link));
  publish_log(env, "INFO", "启用分享链接: " + debug_bool(request.enable_share_link));
  auto client = open_publish_client(request.edge_config, env);
  if (!client) return std::move(client).take_error();
  const std::string text = compose_tweet_text(request.title, request.text, request.content_blocks);
  TwitterPublisher publisher(*client.value(), *env.clock, env.console, site);
  auto outcome = publisher.post_tweet(text, request.media_files);
  // Only a CdpError becomes a command failure, logged with the site's prefix. A run that ended
  // with success false is still returned as a normal JSON reply.
  if (!outcome) {
    const std::string failure = std::string(kTwitterSite.failure_prefix) + ": " + outcome.error().display();
    publish_log(env, "ERROR", failure);
    return fail(failure);
  }
  return to_json(outcome.value());
}

Result<Json> twitter_post_tweet(ipc::CommandEnv& env, std::optional<std::string> title, std::string text,
                                std::vector<std::string> mediaFiles,
                                std::optional<std::vector<ContentBlockData>> contentBlocks,
                                std::optional<std::string> shareLink, std::optional<bool> enableShareLink,
                                std::optional<browser::EdgeConfig> edgeConfig) {
  // Filled by position, so the order here must follow the fields of TweetRequest; the optional
  // strings would swap without a compile error.
  TweetRequest request{std::move(title),         std::move(text),      std::move(mediaFiles),
                       std::move(contentBlocks), std::move(shareLink), enableShareLink,
                       std::move(edgeConfig)};
  return post_tweet_with(request, command_publish_env(env));
}

}  // namespace lumdra::publish
