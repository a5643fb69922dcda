/*
 * Posts a thread to a Tieba forum by running scripts in the forum's page through a CDP client.
 * publish_thread opens the forum, moves it to the new layout, checks the sign-in, fills title and
 * body, pastes pictures and sends, in that order, because each step works on the page the one
 * before it left. Where the new editor is missing, the title, body and send steps fall back to the
 * old one. Early CDP errors and stops reject the command, while a failed composer or send step
 * becomes a reply with success false. clicked_ records whether the thread may already be out.
 */
#include "publish/tieba/tieba_publisher.hpp"

#include <array>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "base/base64.hpp"
#include "base/json_arrays.hpp"
#include "base/url.hpp"
#include "browser/automation_control.hpp"
#include "browser/input_ops.hpp"
#include "browser/page_ops.hpp"
#include "commands/system.hpp"
#include "ipc/command_env.hpp"
#include "publish/image_base64.hpp"
#include "runtime/blocking_job.hpp"

namespace lumdra::publish {

namespace {

using browser::CdpError;
using browser::CdpResult;
using browser::Millis;

// Tried by click_send_button only after kNewSendButton has found nothing to click.
constexpr const char* kOldSendButton = "button.btn_default.btn_middle.j_submit.poster_submit";

// A text as a JSON string literal inside a page script (invalid UTF-8 replaced).
std::string js_text(const std::string& text) {
  // The surrounding quotes belong to the result, so scripts splice it in without adding their own.
  // With the library's default error handler, dump would throw on invalid UTF-8 instead of
  // replacing it.
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The object a script returned, when it returned one.
const Json* returned_object(const Json& v) {
  // Expects {"result": {"value": {…}}} and answers null for any other shape, such as a script that
  // returned a bare boolean. The pointer goes into v, so the evaluation result must stay alive
  // while it is used.
  if (!v.is_object() || !v.contains("result") || !v["result"].is_object()) return nullptr;
  const Json& r = v["result"];
  if (!r.contains("value") || !r["value"].is_object()) return nullptr;
  return &r["value"];
}

// A null object, a missing key and a value of another type all give the fallback. Each caller
// thereby decides how an unreadable answer counts: isOld falls back to true, success to false.
bool flag(const Json* obj, const char* key, bool fallback) {
  if (!obj || !obj->contains(key) || !(*obj)[key].is_boolean()) return fallback;
  return (*obj)[key].get<bool>();
}

std::string word(const Json* obj, const char* key, const std::string& fallback) {
  if (!obj || !obj->contains(key) || !(*obj)[key].is_string()) return fallback;
  return (*obj)[key].get<std::string>();
}

// Serves the log lines about inserted pictures only, so 0 for a missing or fractional value
// changes no decision.
long long integer(const Json* obj, const char* key) {
  if (!obj || !obj->contains(key) || !(*obj)[key].is_number_integer()) return 0;
  return (*obj)[key].get<long long>();
}

// The reply for a run that ended before there was an outcome to report, or whose sending failed
// without a stop or a closed browser; success is false and no address is known.
SitePublishResult plain(std::string message) {
  return SitePublishResult{kTiebaSite, false, std::nullopt, std::move(message), std::nullopt};
}

// Shared pieces of the page scripts.
constexpr const char* kHelpers =
    "const text = el => (el.textContent || '').trim(); "
    "const shown = el => !!el && el.offsetParent !== null; "
    "const all = () => Array.from(document.querySelectorAll('*')); ";

// A page script of the step `step` with the shared pieces in scope.
std::string script(const char* step, const std::string& body) {
  // The body runs inside a function called at once, so it may use return, and its const names do
  // not clash with those of another script in the same page. Note that offsetParent is also null
  // for elements with fixed position, so shown() counts them as hidden.
  return browser::named_script(step, "(() => { " + std::string(kHelpers) + body + " })()");
}

// The order decides: a visible switch button means the old layout even when a Quill editor is
// present. A page with none of the three signs is also called old, so that a switch is at least
// attempted.
const std::string kLayoutProbe = script("layout",
    "if (all().find(el => text(el) === '去新版' && shown(el))) return {isOld: true, reason: 'found_switch_button'}; "
    "if (document.querySelector('.edui-editor')) return {isOld: true, reason: 'found_ueditor'}; "
    "if (document.querySelector('.ql-editor')) return {isOld: false, reason: 'found_quill'}; "
    "return {isOld: true, reason: 'default'};");

// Success means only that something was clicked. Whether the page really changed is left to
// kSwitchCheck after a wait.
const std::string kLayoutSwitch = script("switch layout",
    "const byClass = document.querySelector('.u_menu_version_switch'); "
    "if (byClass) { byClass.click(); return {success: true, method: 'class_selector'}; } "
    "const byText = all().find(el => text(el) === '去新版' && shown(el)); "
    "if (byText) { byText.click(); return {success: true, method: 'text_search'}; } "
    "return {success: false};");

// A remaining old editor settles the matter first; without one, a visible element reading exactly
// 发贴 is required.
const std::string kSwitchCheck = script("switch check",
    "if (document.querySelector('.edui-editor')) return {isNew: false, reason: 'still_has_ueditor'}; "
    "return {isNew: all().some(el => text(el) === '发贴' && shown(el)), reason: 'post_button_check'};");

// Signs of being signed in come first: a visible post button, then a visible user element whose
// text does not mention 登录. Only then do login links and the main text count against it. With no
// sign either way the answer is false, so the run goes on and a later step fails if an account was
// needed.
const std::string kSignInProbe = script("sign-in",
    "if (shown(document.querySelector('a.add_thread_btn.post_head_btn.cur'))) return false; "
    "const user = document.querySelector('.user_name, .user-name, [class*=\"user\"]'); "
    "if (shown(user)) { const t = user.innerText || ''; if (t !== '' && !t.includes('登录')) return false; } "
    "const login = document.querySelector('a[href*=\"login\"], button[class*=\"login\"]'); "
    "if (shown(login)) { const t = login.innerText || ''; if (t.includes('登录') || t.includes('注册')) return true; } "
    "const main = document.querySelector('.main_content, .content, main'); "
    "if (main) { const t = main.innerText || ''; if (t.includes('请登录') || t.includes('扫码登录百度账号')) return true; } "
    "return false;");

// The label span is not what gets clicked: the loop climbs from it to the nearest ancestor with
// class add-btn and clicks that. The second and third attempts require a visible element, the
// first does not.
const std::string kComposerOpening = script("open composer",
    "for (const span of document.querySelectorAll('span.ml-4')) { "
    "  if (text(span) !== '发贴') continue; "
    "  for (let node = span.parentElement; node; node = node.parentElement) { "
    "    if (node.classList && node.classList.contains('add-btn')) { node.click(); return {success: true, method: 'span_ml4_parent'}; } "
    "  } "
    "} "
    "const add = document.querySelector('.add-btn.button-wrapper--add-post'); "
    "if (shown(add)) { add.click(); return {success: true, method: 'add_btn_class'}; } "
    "const byText = all().find(el => text(el) === '发贴' && shown(el)); "
    "if (byText) { byText.click(); return {success: true, method: 'text_search'}; } "
    "return {success: false};");

// Dispatches bubbling events of the listed types on `el`.
std::string fire(const char* types) {
  // The types text is pasted in as a script array, and the surrounding script must have el in
  // scope. The events are needed because assigning textContent, innerHTML or value from a script
  // raises no input or change event, so page code listening for those would miss the new text.
  return std::string("for (const type of ") + types + ") el.dispatchEvent(new Event(type, {bubbles: true})); ";
}

// The title editor is the first Quill editor, the body editor the second.
std::string new_title_script(const std::string& title) {
  return script("new title", "const el = document.querySelectorAll('.ql-editor')[0]; if (!el) return {success: false}; "
                "el.textContent = " + js_text(title) + "; " + fire("['input', 'change', 'blur']") +
                "return {success: true, version: 'new'};");
}

// Answers with a bare boolean, unlike the new-layout script, so fill_title reads it with
// eval_result_value and not through returned_object.
std::string old_title_script(const std::string& title) {
  return script("old title", "const el = document.querySelector('input[name=\"title\"]'); if (!el) return false; "
                "el.value = " + js_text(title) + "; " + fire("['input', 'change']") + "return true;");
}

// The text is parsed as HTML here, so it must come already escaped, as tieba_body_html delivers
// it. The assignment replaces whatever the editor held, which is why pictures are pasted only
// afterwards.
std::string new_body_script(const std::string& html) {
  return script("new body", "const el = document.querySelectorAll('.ql-editor')[1]; if (!el) return {success: false}; "
                "el.innerHTML = " + js_text(html) + "; " + fire("['input', 'change', 'blur']") +
                "return {success: true, version: 'new'};");
}

std::string old_body_script(const std::string& html) {
  return script("old body", "const el = document.querySelector(\"[contenteditable='true']\"); if (!el) return false; "
                "el.innerHTML = " + js_text(html) + "; " + fire("['input', 'change']") + "return true;");
}

// Runs in the page on its own; its promise is not awaited.
std::string paste_script(const std::string& base64, const PictureKind& kind) {
  // atob yields one character per byte, hence the copy into a byte array before the Blob is made.
  // As nobody awaits the promise, its success and error values never reach the caller;
  // upload_images judges the paste by looking at the editor later.
  return browser::named_script("paste picture", "(async () => { try { "
         "const data = atob(" + js_text(base64) + "); const bytes = new Uint8Array(data.length); "
         "for (let i = 0; i < data.length; ++i) bytes[i] = data.charCodeAt(i); "
         "const mime = " + js_text(kind.mime) + "; const blob = new Blob([bytes], {type: mime}); "
         "const editor = document.querySelectorAll('.ql-editor')[1]; "
         "if (!editor) return {success: false, error: 'Editor not found'}; "
         "editor.focus(); await new Promise(resolve => setTimeout(resolve, 500)); "
         "const file = new File([blob], 'image.' + " + js_text(kind.extension) + ", {type: mime}); "
         "const transfer = new DataTransfer(); transfer.items.add(file); "
         "editor.dispatchEvent(new ClipboardEvent('paste', {bubbles: true, cancelable: true, clipboardData: transfer})); "
         "return {success: true}; "
         "} catch (e) { return {success: false, error: e.message}; } })()");
}

// Either sign is enough: a plugin element, or an img whose src contains one of the hosts. With
// three img elements, one of them from a listed host, and no plugin element, the result is success
// with tiebaImages 1 and totalImages 3.
std::string picture_check_script(const std::vector<std::string>& hosts) {
  return script("picture check", "const editor = document.querySelectorAll('.ql-editor')[1]; "
                "if (!editor) return {success: false, error: 'Editor not found'}; "
                "const hosts = " + json_string_array(hosts).dump() + "; "
                "const pluginImages = editor.querySelectorAll('.tb-plugin-image').length; "
                "const images = Array.from(editor.querySelectorAll('img')); "
                "const tiebaImages = images.filter(img => hosts.some(h => (img.src || '').includes(h))).length; "
                "return {success: pluginImages > 0 || tiebaImages > 0, pluginImages, totalImages: images.length, "
                "tiebaImages, htmlPreview: editor.innerHTML.substring(0, 200)};");
}

const std::string kEditorFocus = script("focus editor",
    "const el = document.querySelector(\"[contenteditable='true']\"); if (!el) return false; el.focus(); return true;");

// The page's own text, without what the composer holds, shows the thread was
// taken; so does a thread address.
const std::string kSentProbe = script("sent",
    "let page = (document.body && document.body.innerText) || ''; "
    "for (const el of document.querySelectorAll(\".ql-editor, [contenteditable='true']\")) { "
    "  const own = el.innerText || ''; if (own) page = page.split(own).join(''); "
    "} "
    "if (['发表成功', '发布成功', '提交成功'].some(w => page.includes(w))) return true; "
    "return window.location.href.includes('/p/');");

// In document order an ancestor comes before its descendants, so taking the last match never picks
// a wrapper around another match with the same text.
const std::string kNewSendButton = script("send button",
    "const primary = document.querySelector('.issue-btn.button-wrapper--primary'); "
    "if (shown(primary)) { primary.click(); return {success: true, version: 'new', method: 'primary_selector'}; } "
    "const buttons = all().filter(el => text(el) === '发布' && shown(el)); "
    "if (buttons.length) { buttons[buttons.length - 1].click(); return {success: true, version: 'new', method: 'text_search'}; } "
    "return {success: false};");

// One key event, with the log text to use if sending it fails and the pause that follows it.
struct KeyEvent {
  const char* type;
  const char* key;
  const char* code;
  int modifiers;
  const char* failure;
  int pause_ms;
};
// Enter is pressed and released while Control is down. Modifier 2 is the Ctrl bit of the DevTools
// protocol; it stays set through both Enter events and is 0 once Control is let go.
constexpr std::array<KeyEvent, 4> kCtrlEnter = {{
    {"keyDown", "Control", "ControlLeft", 2, "⚠️ 发送Ctrl按下失败: ", 50},
    {"keyDown", "Enter", "Enter", 2, "⚠️ 发送Enter按下失败: ", 50},
    {"keyUp", "Enter", "Enter", 2, "⚠️ 发送Enter释放失败: ", 0},
    {"keyUp", "Control", "ControlLeft", 0, "⚠️ 发送Ctrl释放失败: ", 0},
}};

// Turns the automation stop flag into an error that callers can return as it is. It is asked
// between steps, so a script already running in the page is not broken off by it.
CdpResult<void> cancel_check() {
  if (browser::automation_cancelled()) return CdpError::cancelled();
  return {};
}

std::string trim(const std::string& s) { return std::string(ascii::trim(s)); }

// Works byte by byte. Multi-byte UTF-8 characters take the default branch and come through
// unchanged, because each special case is a single ASCII character. The line_breaks switch affects
// line feeds only.
void escape_char(std::string& out, char c, bool line_breaks) {
  switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&#39;"; break;
    case '\n': out += line_breaks ? "<br>" : "\n"; break;
    default: out += c;
  }
}

// The position must not exceed the text's size, or the unsigned subtraction would wrap around.
bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view prefix) {
  return text.size() - at >= prefix.size() && ascii::iequals(text.substr(at, prefix.size()), prefix);
}

// The length of the http(s) address that starts at `at`, 0 when none does:
// it runs to white space, a non-ASCII character or a quote or angle bracket,
// trailing punctuation not included, and needs a host.
std::size_t link_at(std::string_view text, std::size_t at) {
  if (at > 0 && (ascii::is_alpha(text[at - 1]) || ascii::is_digit(text[at - 1]))) return 0;
  std::size_t scheme = 0;
  if (starts_with_nocase(text, at, "http://")) scheme = 7;
  if (starts_with_nocase(text, at, "https://")) scheme = 8;
  if (scheme == 0) return 0;
  std::size_t end = at + scheme;
  while (end < text.size()) {
    const auto c = static_cast<unsigned char>(text[end]);
    if (c <= 0x20 || c >= 0x7f || c == '<' || c == '>' || c == '"' || c == '\'' || c == '`') break;
    ++end;
  }
  while (end > at + scheme && std::string_view(".,;:!?)]}").find(text[end - 1]) != std::string_view::npos) --end;
  const char first = end > at + scheme ? text[at + scheme] : '\0';
  if (!ascii::is_alpha(first) && !ascii::is_digit(first)) return 0;
  return end - at;
}

}  // namespace

// The query is appended directly, so forum_page must not carry one of its own. The name is encoded
// because characters such as & would otherwise end the kw value.
std::string tieba_forum_address(const TiebaSiteAddress& site, const std::string& forum_name) {
  return site.forum_page + "?kw=" + percent_encode(forum_name);
}

// Only resource lists and share links are added from the blocks; other types are passed over.
// Without blocks the content is returned as it is.
std::string compose_tieba_body(const std::string& content, const std::optional<std::vector<ContentBlockData>>& blocks) {
  std::string body = content;
  if (!blocks) return body;
  for (const auto& block : *blocks) {
    if (block.type != "resourceList" && block.type != "shareLink") continue;
    const std::string piece = trim(block.content);
    if (piece.empty() || body.find(piece) != std::string::npos) continue;
    // A blank line separates the pieces, but an empty body gets none, so the post does not start
    // with empty lines.
    body += (body.empty() ? "" : "\n\n") + piece;
  }
  return body;
}

// Turns plain text into the HTML that the body scripts assign to innerHTML. Everything is escaped,
// links included, so the anchors made here are the only markup apart from the optional line
// breaks.
std::string tieba_body_html(const std::string& text, bool line_breaks) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t n = link_at(text, i)) {
      std::string address;
      // The address is escaped once and used both as the link's target and as its visible text. A
      // line feed cannot occur in it, since link_at stops at white space, so the last argument
      // makes no difference.
      for (const char c : text.substr(i, n)) escape_char(address, c, false);
      out += "<a href=\"" + address + "\">" + address + "</a>";
      i += n;
      continue;
    }
    escape_char(out, text[i++], line_breaks);
  }
  return out;
}

// "a.PNG" gives png with image/png. A name without a dot, one that only starts with a dot such as
// ".png", and one that ends in a dot all give jpg. An extension outside the four listed is kept
// but goes with image/jpeg, as for "a.jpeg".
PictureKind tieba_picture_kind(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const std::size_t dot = name.rfind('.');
  std::string extension = dot == std::string::npos || dot == 0 ? "jpg" : ascii::to_lower(name.substr(dot + 1));
  if (extension.empty()) extension = "jpg";
  std::string mime = "image/jpeg";
  if (extension == "png" || extension == "gif" || extension == "webp" || extension == "bmp") mime = "image/" + extension;
  return {std::move(extension), std::move(mime)};
}

TiebaPublisher::TiebaPublisher(browser::CdpClient& client, browser::Clock& clock, browser::LogSink console,
                               TiebaPost post, TiebaSiteAddress site, runtime::TaskPool* blocking)
    : client_(client),
      clock_(clock),
      console_(std::move(console)),
      post_(std::move(post)),
      site_(std::move(site)),
      blocking_(blocking) {}

void TiebaPublisher::say(const std::string& line) const { console_(std::string(kTiebaSite.log_tag) + line); }

// An answer that cannot be read counts as the old layout, which leads to a switch attempt. Only a
// failed evaluation is returned as an error.
CdpResult<bool> TiebaPublisher::check_old_version() {
  auto v = browser::cdp_evaluate(client_, kLayoutProbe);
  if (!v) return v.error();
  const Json* obj = returned_object(v.value());
  if (!obj) return true;
  const bool old = flag(obj, "isOld", true);
  say(std::string("版本检测结果: isOld=") + (old ? "true" : "false") + ", reason=" + word(obj, "reason", "unknown"));
  return old;
}

// False is not a failure of the run: the caller carries on with the layout it has, relying on the
// old-editor fallbacks of the later steps.
CdpResult<bool> TiebaPublisher::switch_to_new_version() {
  auto clicked = browser::cdp_evaluate(client_, kLayoutSwitch);
  if (!clicked) return clicked.error();
  if (!flag(returned_object(clicked.value()), "success", false)) {
    say("⚠️ 未找到'去新版'按钮或点击失败");
    return false;
  }
  say("✅ 点击'去新版'按钮成功");
  // The click makes the page change its layout, and checking at once could still find the old
  // editor.
  clock_.sleep(Millis(5000));
  auto check = browser::cdp_evaluate(client_, kSwitchCheck);
  if (!check) return check.error();
  const Json* obj = returned_object(check.value());
  // No object at all counts as switched, while an object without a readable isNew counts as not
  // switched.
  return obj ? flag(obj, "isNew", false) : true;
}

CdpResult<bool> TiebaPublisher::check_login_required() {
  if (auto c = cancel_check(); !c) return c.error();
  auto v = browser::cdp_evaluate(client_, kSignInProbe);
  if (!v) return v.error();
  return browser::eval_result_value(v.value());
}

CdpResult<void> TiebaPublisher::click_new_post_button() {
  if (auto c = cancel_check(); !c) return c.error();
  auto v = browser::cdp_evaluate(client_, kComposerOpening);
  if (!v) return v.error();
  const Json* obj = returned_object(v.value());
  if (!flag(obj, "success", false)) return CdpError::protocol("无法找到发表新贴按钮");
  say("✅ 点击发贴按钮成功 (方法: " + word(obj, "method", "unknown") + ")");
  return {};
}

// The old input is tried only when the new script ran and reported no editor. A failed evaluation
// is returned straight away, without a second attempt.
CdpResult<void> TiebaPublisher::fill_title(const std::string& title) {
  if (auto c = cancel_check(); !c) return c.error();
  auto fresh = browser::cdp_evaluate(client_, new_title_script(title));
  if (!fresh) return fresh.error();
  if (flag(returned_object(fresh.value()), "success", false)) {
    say("✅ 使用新版编辑器填写标题成功");
    return {};
  }
  auto old = browser::cdp_evaluate(client_, old_title_script(title));
  if (!old) return old.error();
  if (!browser::eval_result_value(old.value())) return CdpError::protocol("无法找到标题输入框");
  say("✅ 使用旧版输入框填写标题成功");
  return {};
}

// The HTML is built separately for each editor: the new one gets line breaks as elements, while
// the old one keeps the line feeds as they are.
CdpResult<void> TiebaPublisher::fill_content(const std::string& body) {
  if (auto c = cancel_check(); !c) return c.error();
  auto fresh = browser::cdp_evaluate(client_, new_body_script(tieba_body_html(body, true)));
  if (!fresh) return fresh.error();
  if (flag(returned_object(fresh.value()), "success", false)) {
    say("✅ 使用新版编辑器填写内容成功");
    return {};
  }
  auto old = browser::cdp_evaluate(client_, old_body_script(tieba_body_html(body, false)));
  if (!old) return old.error();
  if (!browser::eval_result_value(old.value())) return CdpError::protocol("无法找到内容编辑器");
  say("✅ 使用旧版编辑器填写内容成功");
  return {};
}

// Trouble with a single picture is usually noted in dropped and the loop goes on. A stop or a file
// that cannot be read ends the whole upload with an error. Notes made before that survive, because
// the list belongs to the caller.
CdpResult<void> TiebaPublisher::upload_images(const std::vector<std::string>& paths, std::vector<std::string>& dropped) {
  const std::string n = std::to_string(paths.size());
  say("准备上传 " + n + " 张图片...");
  if (auto c = browser::check_automation_cancel(); !c) return c.error();
  for (std::size_t index = 0; index < paths.size(); ++index) {
    const std::string& path = paths[index];
    const std::string i = std::to_string(index + 1);
    if (auto c = cancel_check(); !c) return c.error();
    if (!commands::file_exists(path)) {
      say("⚠️ 图片文件不存在: " + path);
      dropped.push_back("图片文件不存在，已跳过: " + path);
      continue;
    }
    say("上传图片 " + i + "/" + n + ": " + path);
    // The lambda holds its own copy of the path, so the read does not depend on the loop's
    // reference. Without a pool the file is read on the calling thread.
    auto bytes = blocking_ ? runtime::run_blocking(*blocking_, "读取任务失败: ", [path] { return read_image_file(path); })
                           : read_image_file(path);
    if (!bytes) return CdpError::protocol("读取图片失败: " + bytes.error());
    const PictureKind kind = tieba_picture_kind(path);
    say("图片大小: " + std::to_string(bytes.value().size()) + " 字节, 类型: " + kind.mime);
    auto pasted = browser::cdp_evaluate(client_, paste_script(base64::encode(bytes.value()), kind));
    if (!pasted) {
      say("⚠️ 图片 " + i + " CDP执行失败: " + pasted.error().diagnostic() + "（继续尝试）");
      dropped.push_back("图片 " + i + " 未能粘贴（" + pasted.error().display() + "）: " + path);
      clock_.sleep(Millis(3000));
      continue;
    }
    // The paste script itself waits 500 ms after focusing the editor, and the page then has to
    // take the picture in. A shorter wait could check the editor before the paste event was even
    // sent.
    clock_.sleep(Millis(2000));
    // If the check cannot be made, the picture is noted as possibly missing, not as lost, since
    // the paste script had been started.
    auto check = browser::cdp_evaluate(client_, picture_check_script(site_.picture_hosts));
    if (!check) {
      say("⚠️ 图片 " + i + " 验证失败: " + check.error().diagnostic());
      dropped.push_back("图片 " + i + " 可能未成功插入: " + path);
    } else if (const Json* obj = returned_object(check.value()); flag(obj, "success", false)) {
      say("✅ 图片 " + i + " 验证成功 (tb-plugin-image: " + std::to_string(integer(obj, "pluginImages")) +
          ", tieba图片: " + std::to_string(integer(obj, "tiebaImages")) + ")");
    } else {
      say("⚠️ 图片 " + i + " 可能未成功插入，继续尝试");
      dropped.push_back("图片 " + i + " 可能未成功插入: " + path);
    }
    clock_.sleep(Millis(2000));
  }
  say("✅ 所有图片处理完成");
  return {};
}

CdpResult<bool> TiebaPublisher::sent_probe() {
  auto v = browser::cdp_evaluate(client_, kSentProbe);
  if (!v) return v.error();
  return browser::eval_result_value(v.value());
}

// Reports only that a button was clicked. Whether the thread went out is for sent_probe to find.
CdpResult<void> TiebaPublisher::click_send_button() {
  say("点击发送按钮...");
  auto fresh = browser::cdp_evaluate(client_, kNewSendButton);
  if (!fresh) return fresh.error();
  if (flag(returned_object(fresh.value()), "success", false)) {
    say("✅ 点击新版发布按钮成功");
    clock_.sleep(Millis(3000));
    return {};
  }
  // Any failure of the click gives this one text, a lost connection included. publish_thread asks
  // interrupted_reply first, so a stop or a closed browser is still reported as such.
  if (!browser::cdp_click(client_, kOldSendButton)) return CdpError::protocol("无法找到发送按钮");
  say("✅ 点击旧版发布按钮成功");
  clock_.sleep(Millis(3000));
  return {};
}

// Sends by shortcut first and uses the button only if the page does not show the thread as sent.
// An error before the shortcut leaves clicked_ as it was; one after it leaves the choice of reply
// text to clicked_.
CdpResult<FinalCheck> TiebaPublisher::submit_post() {
  say("使用Ctrl+Enter快捷键发布...");
  auto focused = browser::cdp_evaluate(client_, kEditorFocus);
  if (!focused) return focused.error();
  if (!browser::eval_result_value(focused.value())) return CdpError::protocol("无法找到编辑器");
  clock_.sleep(Millis(500));
  say("发送Ctrl+Enter组合键...");
  // From the shortcut on, the thread may be out; a stop already set sends no key.
  clicked_ = !browser::automation_cancelled();
  // A failed event is logged and the loop continues, so the releases are still attempted after a
  // failed press and the page is not left with Control held down.
  for (const auto& event : kCtrlEnter) {
    auto sent = browser::cdp_send_command(
        client_, "Input.dispatchKeyEvent",
        {{"type", event.type}, {"key", event.key}, {"code", event.code}, {"modifiers", event.modifiers}});
    if (!sent) say(event.failure + sent.error().diagnostic());
    if (event.pause_ms) clock_.sleep(Millis(event.pause_ms));
  }
  say("✅ Ctrl+Enter快捷键发送完成");
  clock_.sleep(Millis(3000));
  // Looking before clicking matters: if the shortcut worked, pressing the button as well could
  // submit the post a second time.
  auto shortcut = sent_probe();
  if (!shortcut) return shortcut.error();
  if (shortcut.value()) {
    say("✅ 检测到发布成功");
    return FinalCheck::passed;
  }
  say("⚠️ 未检测到发布成功，尝试点击发送按钮...");
  if (auto clicked = click_send_button(); !clicked) return clicked.error();
  // A clicked button is no proof: the page has to show the thread as sent.
  auto after = sent_probe();
  // Both ways of sending have been tried by now, so a probe that cannot run leaves the outcome
  // open instead of counting as a failure.
  if (!after) return FinalCheck::not_known;
  if (after.value()) say("✅ 检测到发布成功");
  return after.value() ? FinalCheck::passed : FinalCheck::failed;
}

// An error returned here becomes the command's rejection, while a SitePublishResult is a normal
// reply even when its success is false. Up to the sign-in check, CDP failures take the first way;
// from the composer steps on, failures mostly become replies.
CdpResult<SitePublishResult> TiebaPublisher::publish_thread() {
  if (auto c = cancel_check(); !c) return c.error();
  say("===== 开始发布贴吧帖子 =====");
  say("贴吧名称: " + post_.forum_name);
  say("标题长度: " + std::to_string(post_.title.size()));
  say("内容长度: " + std::to_string(post_.body.size()));
  if (post_.image_paths) say("图片数量: " + std::to_string(post_.image_paths->size()));

  const std::string address = tieba_forum_address(site_, post_.forum_name);
  say("导航到贴吧: " + address);
  if (auto moved = browser::cdp_navigate(client_, address); !moved) return moved.error();
  if (auto c = cancel_check(); !c) return c.error();
  clock_.sleep(Millis(5000));
  // Asked again after the long wait, so a stop set in the meantime ends the run before any script
  // touches the page.
  if (auto c = cancel_check(); !c) return c.error();

  say("检查贴吧版本...");
  auto old = check_old_version();
  if (!old) return old.error();
  if (old.value()) {
    say("检测到旧版贴吧，正在切换到新版...");
    auto switched = switch_to_new_version();
    if (!switched) return switched.error();
    if (switched.value()) {
      say("✅ 已切换到新版贴吧");
      clock_.sleep(Millis(3000));
    } else {
      say("⚠️ 切换到新版失败，继续尝试发帖");
    }
  } else {
    say("✅ 已经是新版贴吧");
  }

  if (auto c = cancel_check(); !c) return c.error();
  say("检查登录状态...");
  if (auto c = cancel_check(); !c) return c.error();
  auto login = check_login_required();
  if (!login) return login.error();
  // The run does not wait for the sign-in. It ends with a reply asking for it, and the user starts
  // a new run afterwards.
  if (login.value()) {
    say("⚠️ 需要登录百度账号，请在浏览器中完成登录");
    return plain("请在浏览器中登录贴吧账号");
  }
  say("✅ 已登录或无需登录");
  clock_.sleep(Millis(2000));

  // The composer steps: a failure (a stop noticed inside included) is the reply.
  using StepOutcome = CdpResult<std::optional<SitePublishResult>>;
  // There are three outcomes: an error when a stop was set before the step began, a reply when the
  // step itself failed, and an empty optional when the run may go on.
  const auto composer_step = [&](const char* start, const char* done, const std::string& failed, int pause_ms,
                                 const std::function<CdpResult<void>()>& run) -> StepOutcome {
    if (auto c = cancel_check(); !c) return c.error();
    say(start);
    if (auto c = cancel_check(); !c) return c.error();
    if (auto outcome = run(); !outcome) {
      say("⚠️ " + failed + ": " + outcome.error().diagnostic());
      return std::optional<SitePublishResult>(plain(failed + ": " + outcome.error().diagnostic()));
    }
    say(done);
    clock_.sleep(Millis(pause_ms));
    return std::optional<SitePublishResult>();
  };
  StepOutcome outcome = composer_step("点击发表新贴按钮...", "✅ 发表新贴按钮点击成功", "点击发表新贴按钮失败", 2000,
                                      [this] { return click_new_post_button(); });
  // True only when there is neither an error nor a reply so far. After the first step that ends
  // the run, the remaining ones are skipped and the outcome is handled once below.
  if (outcome && !outcome.value()) {
    outcome = composer_step("填写标题...", "✅ 标题填写成功", "填写标题失败", 1000,
                            [this] { return fill_title(post_.title); });
  }
  if (outcome && !outcome.value()) {
    outcome = composer_step("填写内容...", "✅ 内容填写成功", "填写内容失败", 1000,
                            [this] { return fill_content(post_.body); });
  }
  if (!outcome) return outcome.error();
  if (outcome.value()) return *outcome.value();

  if (auto c = cancel_check(); !c) return c.error();
  PublishReport report;
  if (post_.image_paths && !post_.image_paths->empty()) {
    say("开始上传图片到帖子末尾...");
    if (auto c = cancel_check(); !c) return c.error();
    // Pictures come after the text because filling the body replaces the editor's whole content
    // and would wipe them out. A failed upload does not hold back the thread; it is named in the
    // reply's message through dropped.
    if (auto uploaded = upload_images(*post_.image_paths, report.dropped); uploaded) {
      say("✅ 图片上传完成");
    } else {
      say("⚠️ 图片上传失败（继续发布）: " + uploaded.error().diagnostic());
      report.dropped.push_back("图片上传中断（" + uploaded.error().display() + "），之后的图片未加入帖子");
    }
    clock_.sleep(Millis(2000));
    // A stop during the upload arrives above as an ordinary upload error and is only noted there.
    // This check is what actually ends the run before anything is sent.
    if (auto c = cancel_check(); !c) return c.error();
  }

  say("点击发送按钮...");
  if (auto c = cancel_check(); !c) return c.error();
  auto sent = submit_post();
  if (!sent) {
    // With clicked_ set, the reply warns that the content may already be out; otherwise it says
    // plainly that the run was cancelled or the browser closed.
    if (auto stopped = interrupted_reply(kTiebaSite, kTiebaTexts, client_, clicked_)) {
      say("⚠️ " + stopped->message);
      return *stopped;
    }
    say("⚠️ 发送失败: " + sent.error().diagnostic());
    return plain("发送失败: " + sent.error().diagnostic());
  }
  report.final_check = sent.value();
  // A stop that kept the last check from being made leaves the outcome open.
  report.clicked = true;
  // A late stop does not override what the page showed: if the thread was seen as sent, the reply
  // stays a success although the flag was set meanwhile.
  report.cancelled = report.final_check == FinalCheck::not_known && browser::automation_cancelled();
  report.browser_closed = report.final_check == FinalCheck::not_known && client_.closed();
  auto result = publish_result(kTiebaSite, report, kTiebaTexts);
  say(result.success ? "✅ 贴吧帖子发布成功" : "⚠️ " + result.message);
  return result;
}

// The flags are cleared before the browser is opened, so a stop given while it starts belongs to
// this run and is kept. The client is held here for the whole run, as the publisher is handed only
// a reference to the object.
Result<Json> post_thread_with(const TiebaRequest& request, const PublishEnv& env, const TiebaSiteAddress& site,
                              runtime::TaskPool* blocking) {
  reset_publish_flags();
  publish_log(env, "INFO", "[Tieba Command] 收到发布贴吧帖子请求");
  publish_log(env, "INFO", "内容块数量: " + std::to_string(request.content_blocks ? request.content_blocks->size() : 0));
  auto client = open_publish_client(request.edge_config, env);
  if (!client) return std::move(client).take_error();
  TiebaPost post{request.forum_name, request.title, compose_tieba_body(request.content, request.content_blocks),
                 request.image_paths};
  TiebaPublisher publisher(*client.value(), *env.clock, env.console, std::move(post), site, blocking);
  auto outcome = publisher.publish_thread();
  if (!outcome) {
    const std::string failure = std::string(kTiebaSite.failure_prefix) + ": " + outcome.error().display();
    publish_log(env, "ERROR", failure);
    return fail(failure);
  }
  // Replies with success false also leave this way; only errors get the site's failure prefix and
  // an ERROR event.
  return to_json(outcome.value());
}

Result<Json> tieba_post_thread(ipc::CommandEnv& env, std::string forumName, std::string title, std::string content,
                               std::optional<std::vector<std::string>> imagePaths,
                               std::optional<std::vector<ContentBlockData>> contentBlocks,
                               std::optional<browser::EdgeConfig> edgeConfig) {
  // The values are matched to the fields by position. Forum name, title and content are all
  // strings, so a change of order in TiebaRequest would still compile and mix them up.
  TiebaRequest request{std::move(forumName),  std::move(title),         std::move(content),
                       std::move(imagePaths), std::move(contentBlocks), std::move(edgeConfig)};
  return post_thread_with(request, command_publish_env(env), {}, &env.blocking);
}

}  // namespace lumdra::publish
