/*
 * Publishes an article by driving the site's editor page through the browser's DevTools protocol.
 * publish_article runs the steps in a fixed order: open the page, wait for the editor, fill the
 * title and body, add the share link, pictures and resource list, then press publish and any
 * confirmation. Scripts evaluated in the page find elements and return their coordinates, and
 * clicks and keys then go out as Input events. A failure up to the body, or at the publish button,
 * ends the run, while a block or picture that cannot be added is noted in the report and the run
 * goes on. Stop requests are checked between steps and inside the typing and polling loops.
 * post_article_with opens the browser client, runs one publisher on it and turns the outcome into
 * JSON or an Error.
 */
#include "publish/bilibili/bilibili_publisher.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/log_text.hpp"
#include "base/utf8.hpp"
#include "browser/automation_control.hpp"
#include "browser/page_ops.hpp"
#include "http/header_rules.hpp"
#include "publish/bilibili/bilibili_scripts.hpp"
#include "publish/image_base64.hpp"

namespace lumdra::publish {

namespace {

using browser::CdpError;
using browser::CdpResult;
using browser::Millis;
namespace scripts = bilibili_scripts;

// One row of Input.dispatchKeyEvent; modifiers 0 and an empty text are not sent.
struct KeyRow {
  const char* type;
  const char* key;
  const char* code;
  int virtual_key;
  // A bit mask in which the protocol gives Ctrl the value 2.
  int modifiers;
  const char* text;
};

// With modifier 2 this is Ctrl+A; type_with_keys sends it before Backspace to clear the field.
constexpr KeyRow kSelectAllDown{"keyDown", "a", "KeyA", 65, 2, ""};
constexpr KeyRow kSelectAllUp{"keyUp", "a", "KeyA", 65, 2, ""};
constexpr KeyRow kDeleteDown{"keyDown", "Backspace", "Backspace", 8, 0, ""};
constexpr KeyRow kDeleteUp{"keyUp", "Backspace", "Backspace", 8, 0, ""};
// Ctrl+End goes to the end of the whole text, where End alone would stop at the end of the line.
constexpr KeyRow kEndDown{"keyDown", "End", "End", 35, 2, ""};
constexpr KeyRow kEndUp{"keyUp", "End", "End", 35, 2, ""};
// Enter can be pressed in two ways: this one carries no text, the next carries "\r" as a typed
// character. type_characters picks one by its text_enter flag, and both are released with
// kEnterUp.
constexpr KeyRow kRawEnterDown{"rawKeyDown", "Enter", "Enter", 13, 0, ""};
constexpr KeyRow kTextEnterDown{"keyDown", "Enter", "Enter", 13, 0, "\r"};
constexpr KeyRow kEnterUp{"keyUp", "Enter", "Enter", 13, 0, ""};

Json key_params(const KeyRow& row) {
  Json params = {{"type", row.type}, {"key", row.key}, {"code", row.code}, {"windowsVirtualKeyCode", row.virtual_key}};
  if (row.modifiers != 0) params["modifiers"] = row.modifiers;
  if (*row.text != '\0') {
    params["text"] = row.text;
    params["unmodifiedText"] = row.text;
  }
  return params;
}

// The object a script returned (object reading), or null.
const Json* answer_object(const Json& v) {
  // Each contains() comes before its lookup because [] on a const Json with a missing key is
  // undefined. The pointer returned leads into v, so callers keep the evaluated answer in a local
  // for as long as they use it.
  if (!v.is_object() || !v.contains("result") || !v["result"].is_object() || !v["result"].contains("value")) {
    return nullptr;
  }
  const Json& value = v["result"]["value"];
  return value.is_object() ? &value : nullptr;
}

// A null object reads as false, so the result of answer_object can be passed on untested. Only a
// JSON true counts, not 1 or "true".
bool key_true(const Json* o, const char* key) { return o && o->contains(key) && (*o)[key].is_boolean() && (*o)[key].get<bool>(); }

std::string key_text(const Json* o, const char* key) {
  return o && o->contains(key) && (*o)[key].is_string() ? (*o)[key].get<std::string>() : std::string();
}

// The answer's point when both coordinates are numbers.
std::optional<std::pair<double, double>> answer_point(const Json* o) {
  if (!o || !o->contains("x") || !o->contains("y") || !(*o)["x"].is_number() || !(*o)["y"].is_number()) {
    return std::nullopt;
  }
  return std::pair{(*o)["x"].get<double>(), (*o)["y"].get<double>()};
}

// Shortest round-trip decimal: 640, 412.5.
std::string decimal(double v) {
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
  // the error code needs no check.
  char buf[64];
  const auto done = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, done.ptr);
}

// Each Unicode scalar value of a UTF-8 text as its own bytes (an invalid
// sequence as it stands).
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  utf8::for_each_char(text, [&](UChar32, std::string_view bytes) { out.emplace_back(bytes); });
  return out;
}

// The search goes on after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, as it would match at each position.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// `text` without the white space at its end.
std::string trim_end(const std::string& text) {
  const std::string trimmed = http::trim_white_space(text);
  if (trimmed.empty()) return {};
  // Finds the trimmed text in the original to keep the white space in front: "  ab \n" trims to
  // "ab", found at 2, so the first 4 bytes, "  ab", are returned. The first match is the right one
  // because the trimmed text starts with a character that is not white space.
  return text.substr(0, text.find(trimmed) + trimmed.size());
}

// A failed step becomes a result value and not a CdpError, so post_article_with sends it back as a
// JSON reply.
SitePublishResult failed(std::string message) {
  return SitePublishResult{kBilibiliSite, false, std::nullopt, std::move(message), std::nullopt};
}

}  // namespace

// Goes by the extension alone and never looks at the bytes: "a.JPG" gives image.jpg with
// image/jpeg, while an unknown or missing extension gives image.png with image/png.
PastedPicture pasted_picture(const std::string& path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTypes = {{
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"bmp", "image/bmp"},
  }};
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  // The unsigned char parameter matters, since tolower is undefined for the negative values a
  // plain char can hold in a non-ASCII name.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [known, type] : kTypes) {
    if (ext == known) return {"image." + ext, std::string(type)};
  }
  return {"image.png", "image/png"};
}

// Spells out a value with its kinds for the log: [1, null, true] becomes Array [Number(1), Null,
// Bool(true)].
std::string debug_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "Null";
    case Json::value_t::boolean: return value.get<bool>() ? "Bool(true)" : "Bool(false)";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "Number(" + value.dump() + ")";
    case Json::value_t::string: return "String(" + quoted_escaped(value.get<std::string>()) + ")";
    case Json::value_t::array: {
      std::string out = "Array [";
      for (std::size_t i = 0; i < value.size(); ++i) out += (i ? ", " : "") + debug_json(value[i]);
      return out + "]";
    }
    case Json::value_t::object: {
      // Members by name, whatever order the value was built or read in.
      std::vector<std::pair<std::string_view, const Json*>> members;
      for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::string out = "Object {";
      bool first = true;
      for (const auto& [key, member] : members) {
        out += (first ? "" : ", ") + quoted_escaped(key) + ": " + debug_json(*member);
        first = false;
      }
      return out + "}";
    }
    default: return value.dump();
  }
}

BilibiliPublisher::BilibiliPublisher(browser::CdpClient& client, browser::Clock& clock, browser::LogSink console,
                                     const std::string& title, const std::string& content,
                                     const std::vector<std::string>& tags, const std::vector<std::string>& image_paths,
                                     BilibiliSiteAddress site)
    : client_(client),
      clock_(clock),
      console_(std::move(console)),
      title_(title),
      content_(content),
      tags_(tags),
      image_paths_(image_paths),
      site_(std::move(site)) {}

void BilibiliPublisher::say(const std::string& line) const { console_(std::string(kBilibiliSite.log_tag) + line); }

void BilibiliPublisher::pause(int ms) { clock_.sleep(Millis(ms)); }

CdpResult<Json> BilibiliPublisher::send(std::string_view method, Json params) {
  return browser::cdp_send_command(client_, method, std::move(params));
}

// Cuts at the first resource marker, then looks for the share marker only in the part before it.
// With S and R for the two markers, "a S b R c" gives body "a", share block "S b" and resource
// block "R c", but "a R c S b" gives no share block, as S stays inside the resource block. Each
// block keeps its marker, and a missing marker leaves its optional empty.
BilibiliContentParts BilibiliPublisher::split_content(const std::string& content) {
  // The pair "\r\n" has to go first, or each one would turn into two line breaks. type_characters
  // treats only "\n" as Enter.
  const std::string text = replace_all(replace_all(content, "\r\n", "\n"), "\r", "\n");
  BilibiliContentParts parts;
  std::string rest = text;
  if (const auto at = text.find(kResourceListMarker); at != std::string::npos) {
    rest = trim_end(text.substr(0, at));
    parts.resource_list_block = http::trim_white_space(text.substr(at));
  } else {
    rest = trim_end(text);
  }
  if (const auto at = rest.find(kShareLinkMarker); at != std::string::npos) {
    parts.body = trim_end(rest.substr(0, at));
    parts.share_link_block = http::trim_white_space(rest.substr(at));
  } else {
    parts.body = rest;
  }
  return parts;
}

CdpResult<void> BilibiliPublisher::mouse_click_at(double x, double y) {
  // The pointer moves to the spot before the press, as a real mouse would. buttons is the mask of
  // buttons held after the event, hence 1 on the press and 0 again on the release.
  const Json events[] = {
      {{"type", "mouseMoved"}, {"x", x}, {"y", y}, {"button", "none"}, {"buttons", 0}},
      {{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}},
      {{"type", "mouseReleased"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 0}, {"clickCount", 1}},
  };
  for (int i = 0; i < 3; ++i) {
    if (auto sent = send("Input.dispatchMouseEvent", events[i]); !sent) return sent.error();
    if (auto go = browser::check_automation_cancel(); !go) return go;
    if (i < 2) pause(30);
  }
  return {};
}

// The script has to return an object with found set to true and numeric x and y. Anything else is
// an error, so no click goes out to a made-up position.
CdpResult<void> BilibiliPublisher::click_by_script(const std::string& script) {
  auto evaluated = browser::cdp_evaluate(client_, script);
  if (!evaluated) return evaluated.error();
  const Json* answer = answer_object(evaluated.value());
  const auto point = answer_point(answer);
  if (!key_true(answer, "found") || !point) return CdpError::protocol("无法点击目标输入区域");
  return mouse_click_at(point->first, point->second);
}

// Types into whatever has the focus, one character at a time. Since the answers of send are
// dropped, an error from here comes only from the stop checks.
CdpResult<void> BilibiliPublisher::type_characters(const std::string& text, bool text_enter) {
  std::size_t k = 0;
  for (const auto& character : characters(text)) {
    if (auto go = browser::check_automation_cancel(); !go) return go;
    // Answers are not read: a key the page ignores leaves the field as it is.
    if (character == "\n") {
      (void)send("Input.dispatchKeyEvent", key_params(text_enter ? kTextEnterDown : kRawEnterDown));
      (void)send("Input.dispatchKeyEvent", key_params(kEnterUp));
    } else {
      (void)send("Input.insertText", {{"text", character}});
    }
    if (auto go = browser::check_automation_cancel(); !go) return go;
    // Each 20th character gets a longer rest: 40 characters wait 38 × 8 + 2 × 35 = 374 ms, before
    // the final 200 ms.
    pause((k + 1) % 20 == 0 ? 35 : 8);
    ++k;
  }
  pause(200);
  return browser::check_automation_cancel();
}

// Replaces the content of the focused field: select all, Backspace, then type. The caller must
// have put the focus in the right field, because the keys go wherever it is.
CdpResult<void> BilibiliPublisher::type_with_keys(const std::string& text) {
  if (auto go = browser::check_automation_cancel(); !go) return go;
  (void)send("Input.dispatchKeyEvent", key_params(kSelectAllDown));
  (void)send("Input.dispatchKeyEvent", key_params(kSelectAllUp));
  pause(50);
  if (auto go = browser::check_automation_cancel(); !go) return go;
  (void)send("Input.dispatchKeyEvent", key_params(kDeleteDown));
  (void)send("Input.dispatchKeyEvent", key_params(kDeleteUp));
  pause(80);
  if (auto go = browser::check_automation_cancel(); !go) return go;
  return type_characters(text, false);
}

// Adds text after what the editor already holds. Unlike type_with_keys it clears nothing: it
// focuses by script, jumps to the end with Ctrl+End and presses Enter `breaks` times before
// typing.
CdpResult<void> BilibiliPublisher::append_block(const std::string& text, int breaks) {
  if (auto go = browser::check_automation_cancel(); !go) return go;
  auto focused = browser::cdp_evaluate(client_, scripts::kFocusVisibleEditor);
  if (!focused) return focused.error();
  if (!browser::eval_result_value(focused.value())) return CdpError::protocol("无法聚焦正文编辑器");
  if (auto go = browser::check_automation_cancel(); !go) return go;
  (void)send("Input.dispatchKeyEvent", key_params(kEndDown));
  (void)send("Input.dispatchKeyEvent", key_params(kEndUp));
  pause(80);
  if (auto go = browser::check_automation_cancel(); !go) return go;
  for (int i = 0; i < breaks; ++i) {
    (void)send("Input.dispatchKeyEvent", key_params(kTextEnterDown));
    (void)send("Input.dispatchKeyEvent", key_params(kEnterUp));
    pause(60);
    if (auto go = browser::check_automation_cancel(); !go) return go;
  }
  return type_characters(text, true);
}

CdpResult<void> BilibiliPublisher::wait_for_editor() {
  say("⏳ 等待新版编辑器就绪（最长约 5 分钟，给足登录时间）...");
  // The time limit is kEditorPolls times the 500 ms pause, plus the time the evaluations take.
  // Changing either one makes the duration announced above wrong.
  for (int poll = 0; poll < kEditorPolls; ++poll) {
    if (auto go = browser::check_automation_cancel(); !go) return go;
    // A failed evaluation (the sign-in page reloading) is one more poll.
    auto ready = browser::cdp_evaluate(client_, scripts::kReady);
    if (ready && browser::eval_result_value(ready.value())) {
      // Polls count from 0, so an editor that is ready at once is logged as poll 0.
      say("✅ 新版编辑器已就绪（第 " + std::to_string(poll) + " 次轮询）");
      return {};
    }
    pause(500);
  }
  return CdpError::protocol("等待新版 B 站编辑器超时");
}

// Tries a click and real keystrokes first. If either fails, a script sets the title in the page,
// and only a failure of that script fails the step.
CdpResult<void> BilibiliPublisher::fill_title(const std::string& title) {
  if (click_by_script(scripts::kTitlePoint) && type_with_keys(title)) {
    say("✅ 标题输入成功（真实键盘模拟）");
    return {};
  }
  std::string literal;
  try {
    // dump() quotes and escapes the title so that it can stand as a literal in the script: a"b
    // becomes "a\"b". It throws on invalid UTF-8, which the catch takes care of.
    literal = Json(title).dump();
  } catch (const Json::exception&) {
    literal = "\"\"";
  }
  auto set = browser::cdp_evaluate(client_, scripts::set_title(literal));
  if (!set) return set.error();
  if (!browser::eval_result_value(set.value())) return CdpError::protocol("无法找到标题输入框");
  say("✅ 标题填写成功（DOM回退）");
  return {};
}

// Has three outcomes: an error for a stop between focusing and typing, a filled optional with a
// finished failure reply, and an empty optional for success. A stop during the click or the typing
// also comes back as a filled optional, which is why the caller asks interrupted() before it
// returns either.
CdpResult<std::optional<SitePublishResult>> BilibiliPublisher::fill_body(const std::string& body) {
  auto focused = browser::check_automation_cancel();
  if (focused) focused = click_by_script(scripts::kBodyPoint);
  if (!focused) {
    say("⚠️ 聚焦正文编辑器失败: " + focused.error().diagnostic());
    return std::optional(failed("聚焦正文编辑器失败: " + focused.error().diagnostic()));
  }
  say("填写正文...");
  if (auto go = browser::check_automation_cancel(); !go) return go.error();
  say("填写正文（Tiptap 编辑器）...");
  if (!type_with_keys(body)) {
    const auto error = CdpError::protocol("无法填写正文（Tiptap 编辑器）");
    say("⚠️ 填写正文失败: " + error.diagnostic());
    return std::optional(failed("填写正文失败: " + error.diagnostic()));
  }
  return std::optional<SitePublishResult>();
}

CdpResult<void> BilibiliPublisher::paste_image(const std::string& path) {
  say("粘贴图片: " + path);
  auto focused = browser::cdp_evaluate(client_, scripts::kFocusFirstEditor);
  if (!focused) return focused.error();
  // A negative answer is only logged and the paste is still tried; a failed evaluation has already
  // returned above.
  say(browser::eval_result_value(focused.value()) ? "✅ 编辑器已聚焦" : "⚠️ 无法聚焦编辑器，继续尝试粘贴");
  pause(200);
  say("读取图片文件: " + path);
  auto bytes = read_image_file(path);
  if (!bytes) {
    say("⚠️ 读取图片失败: " + bytes.error());
    return CdpError::invalid_response("无法读取图片文件: " + bytes.error());
  }
  const PastedPicture picture = pasted_picture(path);
  // The picture travels inside the script text as base64, so a large file makes an equally large
  // command, about a third bigger than the file.
  auto pasted = browser::cdp_evaluate(client_, scripts::paste_picture(base64::encode(bytes.value()), picture.name,
                                                                      picture.type));
  if (!pasted) return pasted.error();
  say("粘贴结果: " + debug_json(pasted.value()));
  // The paste event was not triggered. The error lets publish_article list this picture among the
  // dropped parts.
  if (!browser::eval_result_value(pasted.value())) {
    say("⚠️ 粘贴图片可能失败，但继续处理");
    return CdpError::protocol("无法触发粘贴事件");
  }
  // Nothing here asks the page whether it has finished taking the picture, so this fixed wait is
  // all the time it gets before the next step.
  pause(4000);
  return {};
}

// Looks for the button with two scripts in turn. If the first one fails, finds nothing, gives no
// point or finds a disabled button, the keyword search follows; if that evaluation fails too, its
// error is returned.
CdpResult<void> BilibiliPublisher::click_publish() {
  if (auto go = browser::check_automation_cancel(); !go) return go;
  if (auto preferred = browser::cdp_evaluate(client_, scripts::kPreferredButton)) {
    const Json* answer = answer_object(preferred.value());
    if (key_true(answer, "found")) {
      const std::string text = key_text(answer, "text");
      if (key_true(answer, "disabled")) {
        say("⚠️ 命中发布按钮但处于不可点击状态: text='" + text + "'");
      } else if (const auto point = answer_point(answer)) {
        say("✅(preferred) 命中发布按钮: text='" + text + "' x=" + decimal(point->first) + " y=" + decimal(point->second));
        return mouse_click_at(point->first, point->second);
      }
    }
  }
  auto keyword = browser::cdp_evaluate(client_, scripts::kKeywordButton);
  if (!keyword) return keyword.error();
  if (auto go = browser::check_automation_cancel(); !go) return go;
  const Json* answer = answer_object(keyword.value());
  if (const auto point = answer_point(answer); key_true(answer, "found") && point) {
    say("✅ 命中发布按钮: text='" + key_text(answer, "text") + "' x=" + decimal(point->first) +
        " y=" + decimal(point->second));
    return mouse_click_at(point->first, point->second);
  }
  // Serves the log only: whatever this script answers, the same error is returned below.
  if (auto candidates = browser::cdp_evaluate(client_, scripts::kCandidates)) {
    const Json& v = candidates.value();
    const bool listed = v.is_object() && v.contains("result") && v["result"].is_object() &&
                        v["result"].contains("value") && v["result"]["value"].is_array();
    if (listed) {
      std::string list = "[";
      bool first = true;
      for (const auto& entry : v["result"]["value"]) {
        if (!entry.is_string()) continue;
        list += (first ? "" : ", ") + quoted_escaped(entry.get<std::string>());
        first = false;
      }
      say("❌ 未找到可点击发布按钮，候选文本(最多50): " + list + "]");
    } else {
      say("❌ 未找到可点击发布按钮，且无法解析候选列表");
    }
  }
  return CdpError::protocol("无法找到发布/提交按钮");
}

// Best effort, hence no return value. A dialog that is not there, or a click that fails, is passed
// over in silence, and the caller checks for a stop or a closed browser afterwards.
void BilibiliPublisher::confirm_publish() {
  if (browser::automation_cancelled()) return;
  auto confirm = browser::cdp_evaluate(client_, scripts::kConfirmButton);
  if (!confirm) return;
  const Json* answer = answer_object(confirm.value());
  const auto point = answer_point(answer);
  if (!key_true(answer, "found") || !point) return;
  say("命中二次确认按钮: text='" + key_text(answer, "text") + "' x=" + decimal(point->first) +
      " y=" + decimal(point->second));
  if (mouse_click_at(point->first, point->second)) say("✅ 已点击二次确认发布");
}

// Returns a CdpError for a stop before the click or a failed navigation, which post_article_with
// turns into an Error. The other failures come back as a SitePublishResult that carries its own
// message.
CdpResult<SitePublishResult> BilibiliPublisher::publish_article() {
  const auto stop = [] { return browser::check_automation_cancel(); };
  // Why a step failed, when that was a stop (rejected with "已取消" before the
  // click) or a browser that went away (answered so); nothing otherwise.
  bool clicked = false;
  const auto interrupted = [&]() -> std::optional<CdpResult<SitePublishResult>> {
    PublishReport lost;
    lost.clicked = clicked;
    lost.cancelled = browser::automation_cancelled();
    // Once clicked is set, the article may already have been submitted, so a stop is no longer a
    // plain cancellation and goes through publish_result with both flags set.
    if (lost.cancelled && !clicked) return CdpResult<SitePublishResult>(CdpError::cancelled());
    // A stop takes precedence: the browser counts as closed only when no stop was asked for.
    lost.browser_closed = !lost.cancelled && client_.closed();
    if (!lost.cancelled && !lost.browser_closed) return std::nullopt;
    auto answer = publish_result(kBilibiliSite, lost, kBilibiliTexts);
    say("⚠️ " + answer.message);
    return CdpResult<SitePublishResult>(std::move(answer));
  };
  if (auto go = stop(); !go) return go.error();
  say("===== 开始发布 B 站专栏文章（新版 york 编辑器）=====");
  // size() counts UTF-8 bytes, not characters, so a title of 中文 is logged as 6.
  say("标题长度: " + std::to_string(title_.size()));
  say("内容长度: " + std::to_string(content_.size()));
  say("标签数量: " + std::to_string(tags_.size()));
  say("导航到编辑页面: " + site_.editor);
  if (auto moved = browser::cdp_navigate(client_, site_.editor); !moved) return moved.error();

  if (auto go = stop(); !go) return go.error();
  if (auto ready = wait_for_editor(); !ready) {
    // Asked first after a failed step, because a stop or a closed browser also shows up as an
    // ordinary step error and would otherwise be reported as an editor timeout.
    if (auto why = interrupted()) return std::move(*why);
    say("⚠️ 等待编辑器超时: " + ready.error().diagnostic());
    return failed("等待新版 B 站编辑器超时: " + ready.error().diagnostic());
  }

  say("填写标题...");
  if (auto go = stop(); !go) return go.error();
  if (auto titled = fill_title(title_); !titled) {
    if (auto why = interrupted()) return std::move(*why);
    say("⚠️ 填写标题失败: " + titled.error().diagnostic());
    return failed("填写标题失败: " + titled.error().diagnostic());
  }
  say("✅ 标题填写成功");
  pause(800);
  if (auto go = stop(); !go) return go.error();

  const BilibiliContentParts parts = split_content(content_);
  say("聚焦正文编辑器...");
  if (auto go = stop(); !go) return go.error();
  auto body = fill_body(parts.body);
  if (!body || body.value()) {
    if (auto why = interrupted()) return std::move(*why);
  }
  if (!body) return body.error();
  if (body.value()) return *body.value();
  say("✅ 正文填写成功（真实键盘输入）");
  say("✅ 正文填写成功");
  if (auto go = stop(); !go) return go.error();
  pause(800);
  if (auto go = stop(); !go) return go.error();

  // What the steps below leave out goes into the reply, not only the console.
  PublishReport report;
  // The order of the next three sections shapes the article. append_block goes to the end of the
  // editor each time, so the resource list has to come after the pictures to land below them.
  if (parts.share_link_block) {
    say("追加分享链接块（独立段落）...");
    if (auto go = stop(); !go) return go.error();
    if (auto appended = append_block(*parts.share_link_block, 2); !appended) {
      report.dropped.push_back("分享链接未能插入（" + appended.error().display() + "）");
    }
    // A stop inside append_block looks like a failed append just above; this check ends the run
    // before such a note can reach a reply.
    if (auto go = stop(); !go) return go.error();
    pause(300);
    if (auto go = stop(); !go) return go.error();
  }
  if (!image_paths_.empty()) {
    const std::size_t n = image_paths_.size();
    say("粘贴图片，数量: " + std::to_string(n));
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& path = image_paths_[i];
      if (auto go = stop(); !go) return go.error();
      say("粘贴图片 " + std::to_string(i + 1) + "/" + std::to_string(n) + ": " + path);
      // One failed picture does not hold up the others. If the failure was a stop, the check at
      // the top of the next round, or the one after the loop, ends the run.
      if (auto pasted = paste_image(path); !pasted) {
        say("⚠️ 粘贴图片失败: " + pasted.error().diagnostic());
        report.dropped.push_back("图片未能粘贴: " + path + "（" + pasted.error().display() + "）");
      }
    }
    pause(1000);
    if (auto go = stop(); !go) return go.error();
  }
  if (parts.resource_list_block) {
    say("追加资源列表内容...");
    if (auto go = stop(); !go) return go.error();
    if (auto appended = append_block(*parts.resource_list_block, 2); !appended) {
      report.dropped.push_back("资源列表未能插入（" + appended.error().display() + "）");
    }
    if (auto go = stop(); !go) return go.error();
    pause(1000);
    if (auto go = stop(); !go) return go.error();
  }

  say("点击发布...");
  if (auto go = stop(); !go) return go.error();
  // Set before the call and not after it, because click_publish can fail with the press already
  // sent. From here on a stop is answered with a report and not as a plain cancellation.
  clicked = true;
  if (auto pressed = click_publish(); !pressed) {
    if (auto why = interrupted()) return std::move(*why);
    say("⚠️ 点击发布失败: " + pressed.error().diagnostic());
    return failed("点击发布失败: " + pressed.error().diagnostic());
  }
  say("✅ 已触发发布");
  pause(1000);
  // Checked before confirm_publish, so that no second click is tried after a stop or on a closed
  // browser.
  if (auto why = interrupted()) return std::move(*why);
  confirm_publish();
  pause(2000);
  if (auto why = interrupted()) return std::move(*why);
  // The click went out and no stop came: that is all the page lets us check.
  report.final_check = FinalCheck::passed;
  return publish_result(kBilibiliSite, report, kBilibiliTexts);
}

Result<Json> post_article_with(const BilibiliRequest& request, const PublishEnv& env, const BilibiliSiteAddress& site) {
  reset_publish_flags();
  auto client = open_publish_client(request.edge_config, env);
  if (!client) return std::move(client).take_error();
  // The publisher works through the client, which is declared first and therefore outlives it.
  BilibiliPublisher publisher(*client.value(), *env.clock, env.console, request.title, request.content, request.tags,
                              request.image_paths, site);
  auto outcome = publisher.publish_article();
  // Only a CdpError is logged as ERROR and returned as an Error. A reply that says a step failed
  // still goes through to_json like a successful one.
  if (!outcome) {
    Error failure = publisher_failed(kBilibiliSite, outcome.error().display());
    publish_log(env, "ERROR", failure.text);
    return failure;
  }
  return to_json(outcome.value());
}

Result<Json> bilibili_post_article(ipc::CommandEnv& env, std::string title, std::string content,
                                   std::vector<std::string> tags, std::vector<std::string> imagePaths,
                                   std::optional<std::string> shareLink, std::optional<bool> enableShareLink,
                                   std::optional<std::vector<std::string>> resourceList,
                                   std::optional<bool> enableResourceList,
                                   std::optional<browser::EdgeConfig> edgeConfig) {
  // The values are matched to the fields by position. The two enable flags have the same type, so
  // swapping them would still compile.
  BilibiliRequest request{std::move(title),        std::move(content),      std::move(tags),
                          std::move(imagePaths),   std::move(shareLink),    enableShareLink,
                          std::move(resourceList), enableResourceList,      std::move(edgeConfig)};
  return post_article_with(request, command_publish_env(env));
}

}  // namespace lumdra::publish
