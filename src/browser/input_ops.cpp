/*
 * Drives page elements through DevTools commands, mixing scripts that look at the page with
 * protocol input events that act on it. The operations build on each other: typing starts with a
 * click, and a click starts with a scroll, so a failure in an earlier step ends the later ones.
 * Selectors are escaped when pasted into a script and passed as they are when sent as a command
 * parameter. Pauses use the client's clock, and the order of events and pauses matters, since the
 * page reacts between them.
 */
#include "browser/input_ops.hpp"

#include "browser/automation_control.hpp"

#include <filesystem>
#include <random>

#include <nlohmann/json.hpp>

#include "base/json_arrays.hpp"
#include "base/utf8.hpp"
#include "browser/page_ops.hpp"

namespace lumdra::browser {

namespace {

// Tries 1 to 17 significant digits and stops at the first text that parses back to the same value;
// 17 are enough for any finite double. 0.5 stops at one digit as "0.5", and 100 also stops at one
// digit, as "1e+02".
std::string shortest(double v) {
  // The shortest decimal text that reads back as the same double.
  char buf[32];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

// Shifts a draw from [0, 1) to [-0.5, 0.5) and scales it by 4, giving an offset in [-2, 2): a draw
// of 0.75 gives +1. The engine belongs to the thread, so concurrent clicks need no lock.
double click_jitter() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  return (unit(engine) - 0.5) * 4.0;
}

struct KeyStroke {
  const char* key;
  const char* code;
  int virtual_key;
  int modifiers;  // 0: not sent
};

// In the DevTools protocol the modifier value 2 is Ctrl, so this stroke is Ctrl+A.
constexpr KeyStroke kSelectAll{"a", "KeyA", 65, 2};
constexpr KeyStroke kBackspace{"Backspace", "Backspace", 8, 0};
constexpr KeyStroke kEnter{"Enter", "Enter", 13, 0};
constexpr KeyStroke kEscape{"Escape", "Escape", 27, 0};

CdpResult<Json> key_event(CdpClient& client, const char* type, const KeyStroke& stroke) {
  Json params = {{"type", type}, {"key", stroke.key}, {"code", stroke.code}, {"windowsVirtualKeyCode", stroke.virtual_key}};
  if (stroke.modifiers != 0) params["modifiers"] = stroke.modifiers;
  return client.send_command("Input.dispatchKeyEvent", std::move(params));
}

// The page sees a full press only when both events go out, so the release follows the press and
// the first error is returned.
CdpResult<void> key_stroke(CdpClient& client, const KeyStroke& stroke) {
  if (auto down = key_event(client, "keyDown", stroke); !down) return down.error();
  if (auto up = key_event(client, "keyUp", stroke); !up) return up.error();
  return {};
}

// The number of the UTF-8 sequence starting at `i` (at least 1).
std::size_t sequence_length(const std::string& text, std::size_t i) {
  return utf8::first_chars(std::string_view(text).substr(i), 1).size();
}

}  // namespace

// The script catches exceptions from `querySelector`, so a malformed selector ends as "not found"
// just like a missing element. A failure of the evaluation itself is passed on with its own error.
CdpResult<void> cdp_element_exists(CdpClient& client, const std::string& selector) {
  client.log("[CDP Client] 查询选择器: " + selector);
  const std::string script = named_script(
      "exists",
      "(() => { try { const el = document.querySelector('" + escape_selector(selector) +
          "'); if (!el) return {found: false}; return {found: true, tagName: el.tagName, "
          "hasContentEditable: el.contentEditable === 'true'}; } catch (e) { "
          "return {found: false, error: e.message}; } })()",
      selector);
  auto evaluated = cdp_evaluate(client, script);
  if (!evaluated) return evaluated.error();
  const Json& v = *evaluated;
  bool found = false;
  // The reply is accepted in two shapes: the script's object directly, or the same object under
  // result.value. Anything else leaves `found` false and so counts as a missing element.
  if (v.is_object() && v.contains("found") && v["found"].is_boolean()) {
    found = v["found"].get<bool>();
  } else if (v.is_object() && v.contains("result") && v["result"].is_object() && v["result"].contains("value") &&
             v["result"]["value"].is_object() && v["result"]["value"].contains("found") &&
             v["result"]["value"]["found"].is_boolean()) {
    found = v["result"]["value"]["found"].get<bool>();
  }
  if (found) {
    client.log("[CDP Client] ✅ 找到元素: " + selector);
    return {};
  }
  client.log("[CDP Client] ❌ 未找到元素: " + selector);
  return CdpError::invalid_response("未找到元素: " + selector);
}

// The time is tested after a check, never before it, so even a timeout of 0 gets one look at the
// page. With a timeout of 250 ms and instant checks, the looks come at 0, 100, 200 and 300 ms, and
// the last one ends in the timeout because 300 is over 250.
CdpResult<void> cdp_wait_for_element(CdpClient& client, const std::string& selector, std::uint64_t timeout_ms) {
  auto& clock = client.clock();
  const auto start = clock.now();
  for (;;) {
    auto exists = cdp_element_exists(client, selector);
    if (exists) return {};
    // A stop or a lost browser ends the wait at once.
    if (automation_cancelled()) return CdpError::cancelled();
    // On a closed connection further checks could not succeed, so the last check's error is
    // returned instead of waiting out the time. The stop is tested before this, so a cancelled run
    // reports the cancel even if the browser is gone too.
    if (client.closed()) return exists.error();
    if (clock.now() - start > Millis(timeout_ms)) return CdpError::timeout("等待元素超时: " + selector);
    clock.sleep(Millis(100));
  }
}

CdpResult<void> cdp_scroll_into_view(CdpClient& client, const std::string& selector) {
  client.log("[CDP Client] 滚动元素到可见区域: " + selector);
  const std::string script = named_script("scroll",
                                          "(() => { const el = document.querySelector('" + escape_selector(selector) +
                                              "'); if (!el) return false; el.scrollIntoView({behavior: 'smooth', "
                                              "block: 'center'}); return true; })()",
                                          selector);
  auto evaluated = cdp_evaluate(client, script);
  if (!evaluated) return evaluated.error();
  // A false result only changes the log line. The click that follows looks the element up again
  // and reports its absence itself.
  client.log(eval_result_value(*evaluated) ? "[CDP Client] ✅ 滚动成功"
                                           : "[CDP Client] ⚠️ 滚动失败：元素未找到（继续尝试点击）");
  return {};
}

CdpResult<void> cdp_click(CdpClient& client, const std::string& selector) {
  client.log("[CDP Client] 点击选择器: " + selector);
  if (auto scrolled = cdp_scroll_into_view(client, selector); !scrolled) return scrolled.error();
  // Smooth scrolling goes on after the script has returned. The pause gives it time to move,
  // because the box measured next is relative to the viewport and would be out of date if the page
  // were still scrolling.
  client.clock().sleep(Millis(200));
  const std::string script = named_script("centre",
                                          "(() => { const el = document.querySelector('" + escape_selector(selector) +
                                              "'); if (!el) return {found: false}; "
                                              "const r = el.getBoundingClientRect(); "
                                              "return {found: true, x: r.left + r.width / 2, y: r.top + r.height / 2, "
                                              "width: r.width, height: r.height}; })()",
                                          selector);
  auto evaluated = cdp_evaluate(client, script);
  if (!evaluated) return evaluated.error();
  const Json& v = *evaluated;
  // Unlike the existence check, this accepts only the shape with result.value.
  if (!v.is_object() || !v.contains("result") || !v["result"].is_object() || !v["result"].contains("value")) {
    return CdpError::invalid_response("无法获取位置信息");
  }
  const Json& point = v["result"]["value"];
  if (!point.is_object() || !point.contains("found") || !point["found"].is_boolean()) {
    return CdpError::invalid_response("无法解析位置信息");
  }
  if (!point["found"].get<bool>()) return CdpError::invalid_response("元素未找到");
  const auto coordinate = [&](const char* name) {
    return point.contains(name) && point[name].is_number() ? point[name].get<double>() : 0.0;
  };
  // The offsets are drawn once and shared by the events below, so the press and the release land
  // on the same point. A box with left 100 and width 50 has its centre at 125, and x then falls in
  // [123, 127).
  const double x = coordinate("x") + click_jitter();
  const double y = coordinate("y") + click_jitter();
  client.log("[CDP Client] 使用 CDP 鼠标事件点击位置: (" + shortest(x) + ", " + shortest(y) + ")");
  // `buttons` is the set of buttons held after the event: none while moving, 1 for the left button
  // once pressed, and 0 again after the release.
  const Json events[] = {
      {{"type", "mouseMoved"}, {"x", x}, {"y", y}, {"button", "none"}, {"buttons", 0}},
      {{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}},
      {{"type", "mouseReleased"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 0}, {"clickCount", 1}},
  };
  // Pause i follows event i, so these two arrays must stay the same length and in the same order.
  const Millis pauses[] = {Millis(50), Millis(50), Millis(100)};
  for (int i = 0; i < 3; ++i) {
    if (auto sent = client.send_command("Input.dispatchMouseEvent", events[i]); !sent) return sent.error();
    client.clock().sleep(pauses[i]);
  }
  client.log("[CDP Client] ✅ 点击成功（使用 CDP 鼠标事件）");
  return {};
}

CdpResult<void> cdp_type_text(CdpClient& client, const std::string& selector, const std::string& text) {
  client.log("[CDP Client] 输入文本到选择器: " + selector + ", 文本长度: " + std::to_string(text.size()));
  // The click puts the focus on the element. The key events and inserted text below carry no
  // selector and go to whatever has the focus.
  if (auto clicked = cdp_click(client, selector); !clicked) return clicked.error();
  auto& clock = client.clock();
  clock.sleep(Millis(150));
  // Select all followed by Backspace empties the field, so the new text replaces the old content
  // instead of being added to it.
  if (auto done = key_stroke(client, kSelectAll); !done) return done.error();
  clock.sleep(Millis(50));
  if (auto done = key_stroke(client, kBackspace); !done) return done.error();
  clock.sleep(Millis(80));
  std::size_t index = 0;
  // `at` counts bytes and `index` counts characters. A three-byte character such as "中" moves `at`
  // by 3 and `index` by 1, so a character is never split between two commands. The length is at
  // least 1, so the loop always advances.
  for (std::size_t at = 0; at < text.size(); ++index) {
    const auto len = sequence_length(text, at);
    const std::string character = text.substr(at, len);
    at += len;
    if (auto inserted = client.send_command("Input.insertText", {{"text", character}}); !inserted) {
      return inserted.error();
    }
    // `Input.insertText` raises no key events, so the Enter pair is sent for pages that listen for
    // the key.
    if (character == "\n") {
      if (auto done = key_stroke(client, kEnter); !done) return done.error();
    }
    // The 20th, 40th and each further 20th character gets the longer pause: `index` 19 gives 20 %
    // 20 == 0 and so 35 ms. Twenty characters therefore take 19 × 8 + 35 = 187 ms of pauses.
    clock.sleep(Millis((index + 1) % 20 == 0 ? 35 : 8));
  }
  clock.sleep(Millis(200));
  client.log("[CDP Client] ✅ 文本输入完成（真实键盘模拟：点击/清空/逐字输入）");
  return {};
}

// Relative paths are resolved against this process's working directory, since the browser may have
// a different one. A path that cannot be resolved, for instance because the file does not exist,
// is passed on unchanged, so the result keeps the length and order of the input.
std::vector<std::string> upload_file_list(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& path : paths) {
    const std::filesystem::path p(path);
    if (p.is_absolute()) {
      out.push_back(path);
      continue;
    }
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(p, ec);
    out.push_back(ec ? path : canonical.string());
  }
  return out;
}

CdpResult<void> cdp_upload_files(CdpClient& client, const std::string& selector, const std::vector<std::string>& paths) {
  client.log("[CDP Client] 上传文件到选择器: " + selector + ", 文件数量: " + std::to_string(paths.size()));
  auto document = client.send_command("DOM.getDocument", {{"depth", 0}, {"pierce", false}});
  if (!document) return document.error();
  // Maps a missing, non-integer, zero or negative id to 0, so one comparison with 0 covers every
  // unusable reply. The protocol itself answers 0 when `DOM.querySelector` matches nothing.
  const auto positive_id = [](const Json& v) -> std::int64_t {
    if (v.is_number_unsigned() || v.is_number_integer()) return v.get<std::int64_t>() > 0 ? v.get<std::int64_t>() : 0;
    return 0;
  };
  std::int64_t root = 0;
  if (const Json& d = *document; d.contains("result") && d["result"].is_object() && d["result"].contains("root") &&
                                 d["result"]["root"].is_object() && d["result"]["root"].contains("nodeId")) {
    root = positive_id(d["result"]["root"]["nodeId"]);
  }
  if (root == 0) {
    client.log("[CDP Client] ❌ 无法获取 document nodeId");
    return CdpError::invalid_response("无法获取 document nodeId");
  }
  // The search starts from the document node fetched above, and the selector travels as JSON data,
  // so it needs no script escaping here.
  auto queried = client.send_command("DOM.querySelector", {{"nodeId", root}, {"selector", selector}});
  if (!queried) return queried.error();
  std::int64_t node = 0;
  if (const Json& q = *queried; q.contains("result") && q["result"].is_object() && q["result"].contains("nodeId")) {
    node = positive_id(q["result"]["nodeId"]);
    if (node == 0) client.log("[CDP Client] ⚠️ DOM.querySelector 返回 nodeId 为 0，可能元素不存在");
  }
  if (node == 0) {
    client.log("[CDP Client] ❌ 无法获取文件输入元素的 nodeId");
    return CdpError::invalid_response("未找到文件输入元素: " + selector);
  }
  client.log("[CDP Client] ✅ 找到文件输入元素，nodeId: " + std::to_string(node));
  const auto files = upload_file_list(paths);
  std::string listed = "[";
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i) listed += ", ";
    // By default `dump` throws on a string that is not valid UTF-8. The replace handler keeps an
    // oddly named file from ending the upload through its log line.
    listed += Json(files[i]).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  client.log("[CDP Client] 设置文件: " + listed + "]");
  // The browser fires the input's own change event when it sets the files;
  // a mark tells whether it did, so the page never gets a second one.
  const std::string find = "document.querySelector('" + escape_selector(selector) + "')";
  (void)cdp_evaluate(client, named_script("watch change",
                                          "(() => { const el = " + find +
                                              "; if (!el) return false; el.__lumdraChanged = false; if "
                                              "(!el.__lumdraWatched) { el.__lumdraWatched = true; "
                                              "el.addEventListener('change', () => { el.__lumdraChanged = true; }, "
                                              "true); } return true; })()",
                                          selector));
  // The watch script has to run before this command, because the change event may fire as soon as
  // the files are set. It resets the mark on each upload, so an earlier change is not mistaken for
  // this one, and adds its listener just once per element.
  if (auto set = client.send_command("DOM.setFileInputFiles", {{"nodeId", node}, {"files", json_string_array(files)}});
      !set) {
    client.log("[CDP Client] ❌ 文件上传失败: " + set.error().diagnostic());
    return set.error();
  }
  client.log("[CDP Client] ✅ 文件上传成功");
  // Reads the mark first and returns without dispatching if the browser has already fired the
  // event.
  const std::string script = named_script(
      "fire change",
      "(() => { const el = " + find + "; if (!el) return {success: false, reason: '元素未找到'}; "
      "if (el.__lumdraChanged) return {success: true, browser: true}; "
      "el.dispatchEvent(new Event('change', {bubbles: true, cancelable: true})); "
      "el.dispatchEvent(new Event('input', {bubbles: true, cancelable: true})); return {success: true}; })()",
      selector);
  // The files are already set by now, so a failed evaluation or an unexpected reply affects only
  // the log, not the result.
  if (auto fired = cdp_evaluate(client, script)) {
    const Json& v = *fired;
    if (v.contains("result") && v["result"].is_object() && v["result"].contains("value") &&
        v["result"]["value"].is_object()) {
      const Json& outcome = v["result"]["value"];
      // This is tested before `success`, because the reply for a browser-fired event carries both
      // fields.
      if (outcome.contains("browser") && outcome["browser"] == true) {
        client.log("[CDP Client] ✅ 浏览器已触发 change 事件");
      } else if (outcome.contains("success") && outcome["success"] == true) {
        client.log("[CDP Client] ✅ 已触发 change 事件");
      } else if (outcome.contains("success") && outcome["success"] == false && outcome.contains("reason") &&
                 outcome["reason"].is_string()) {
        client.log("[CDP Client] ⚠️ 触发 change 事件失败: " + outcome["reason"].get<std::string>());
      }
    }
  }
  // The Escape pair is a best effort: its results are dropped, so it cannot turn a finished upload
  // into a failure.
  client.log("[CDP Client] 尝试关闭系统文件选择对话框...");
  (void)key_event(client, "keyDown", kEscape);
  client.clock().sleep(Millis(100));
  (void)key_event(client, "keyUp", kEscape);
  client.clock().sleep(Millis(1000));
  return {};
}

}  // namespace lumdra::browser
