/*
 * Builds page scripts, sends DevTools commands through the client the caller supplies, and turns
 * each JSON reply into a plain value or a CdpError. Measuring an element goes through all the
 * layers: the selector is escaped, the script is labelled with its step, cdp_evaluate runs it and
 * unpacks the reply, and the rectangle is read field by field. The other operations send one
 * request and hand on its error. Nothing is remembered here between calls.
 */
#include "browser/page_ops.hpp"

#include <nlohmann/json.hpp>

namespace lumdra::browser {

std::string escape_selector(const std::string& selector) {
  std::string out;
  out.reserve(selector.size() + 8);
  for (const char c : selector) {
    // The input is read once, so an added backslash is not itself escaped: a'b\c becomes a\'b\\c.
    if (c == '\\' || c == '\'' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string named_script(std::string_view step, std::string_view script, std::string_view selector) {
  std::string out = "/* ";
  out.append(step);
  if (!selector.empty()) {
    out += ": ";
    for (std::size_t i = 0; i < selector.size(); ++i) {
      out += selector[i];
      if (selector[i] == '*' && i + 1 < selector.size() && selector[i + 1] == '/') out += ' ';
    }
  }
  out += " */ ";
  out.append(script);
  return out;
}

ScriptStep script_step(std::string_view script) {
  if (!script.starts_with("/* ")) return {};
  const auto end = script.find(" */", 3);
  if (end == std::string_view::npos) return {};
  const std::string_view name = script.substr(3, end - 3);
  const auto colon = name.find(": ");
  if (colon == std::string_view::npos) return {std::string(name), {}};
  return {std::string(name.substr(0, colon)), std::string(name.substr(colon + 2))};
}

CdpResult<Json> cdp_evaluate(CdpClient& client, const std::string& script) {
  auto reply = client.send_command("Runtime.evaluate", {{"expression", script}, {"returnByValue", true}});
  if (!reply) return reply.error();
  if (!reply->is_object() || !reply->contains("result")) {
    client.log("[CDP Client] 警告: 响应中没有 result 字段，完整响应: " + dump_sorted(*reply));
    return CdpError::invalid_response("响应中没有 result 字段");
  }
  const Json& r = (*reply)["result"];
  // The key decides, not its content: a value of null or false is returned as it is.
  if (r.is_object() && r.contains("value")) return Json(r["value"]);
  if (r.is_object() && r.contains("description")) {
    return Json(r["description"].is_string() ? r["description"].get<std::string>() : std::string());
  }
  // For a reply like {"result": {"result": {"type": "boolean", "value": true}}} neither key is on
  // this level, so the inner wrapper goes back. That is why eval_result_value and cdp_element_rect
  // also look one level deeper.
  return Json(r);
}

bool eval_result_value(const Json& value) {
  // Only JSON booleans count; 1, "true" and null give false.
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_object() && value.contains("result")) {
    const auto& r = value["result"];
    if (r.is_object() && r.contains("value") && r["value"].is_boolean()) return r["value"].get<bool>();
  }
  return false;
}

CdpResult<void> cdp_navigate(CdpClient& client, const std::string& url) {
  client.log("[CDP Client] 导航到: " + url);
  auto reply = client.send_command("Page.navigate", {{"url", url}});
  if (!reply) return reply.error();
  client.log("[CDP Client] 导航命令已发送");
  return {};
}

CdpResult<void> cdp_bring_to_front(CdpClient& client) {
  auto reply = client.send_command("Page.bringToFront");
  if (!reply) return reply.error();
  return {};
}

CdpResult<void> cdp_set_viewport(CdpClient& client, std::uint32_t width, std::uint32_t height, double scale) {
  auto reply = client.send_command("Emulation.setDeviceMetricsOverride",
                                   {{"width", width}, {"height", height}, {"deviceScaleFactor", scale}, {"mobile", false}});
  if (!reply) return reply.error();
  return {};
}

CdpResult<std::string> cdp_screenshot(CdpClient& client, const Clip& clip) {
  auto reply = client.send_command(
      "Page.captureScreenshot",
      {{"format", "png"},
       {"fromSurface", true},
       {"clip", {{"x", clip.x}, {"y", clip.y}, {"width", clip.width}, {"height", clip.height}, {"scale", clip.scale}}}});
  if (!reply) return reply.error();
  const Json& r = *reply;
  // contains() answers false on a non-object and each level is tested before it is indexed, so an
  // odd reply ends in the error below, not in an exception.
  if (r.contains("result") && r["result"].is_object() && r["result"].contains("data") && r["result"]["data"].is_string()) {
    return r["result"]["data"].get<std::string>();
  }
  return CdpError::invalid_response("截图响应缺少 data 字段");
}

CdpResult<PageRect> cdp_element_rect(CdpClient& client, const std::string& selector) {
  // The script catches its own exceptions, so a malformed selector comes back as ok: false.
  // Viewport coordinates become page coordinates: top 20 with scrollY 300 gives y 320.
  const std::string script = named_script(
      "rect",
      "(() => { try { const el = document.querySelector('" + escape_selector(selector) +
          "'); if (!el) return {ok: false}; const r = el.getBoundingClientRect(); "
          "return {ok: true, x: r.left + window.scrollX, y: r.top + window.scrollY, width: r.width, height: r.height}; "
          "} catch (e) { return {ok: false, error: (e && e.message) ? e.message : String(e)}; } })()",
      selector);
  auto evaluated = cdp_evaluate(client, script);
  if (!evaluated) return evaluated.error();
  const Json& v = *evaluated;
  Json object = v;
  if (!(v.is_object() && v.contains("ok"))) {
    if (v.is_object() && v.contains("result") && v["result"].is_object() && v["result"].contains("value")) {
      object = v["result"]["value"];
    }
  }
  if (!object.is_object() || !object.contains("ok") || object["ok"] != true) {
    return CdpError::invalid_response("无法获取元素 rect: " + selector);
  }
  PageRect rect;
  // Each name is tied to the field it fills, so the error can say which one is missing. Zero is
  // accepted: an element with display: none measures 0 by 0 and still succeeds.
  for (const auto& [name, field] :
       {std::pair{"x", &rect.x}, std::pair{"y", &rect.y}, std::pair{"width", &rect.width}, std::pair{"height", &rect.height}}) {
    if (!object.contains(name) || !object[name].is_number()) {
      return CdpError::invalid_response(std::string("rect 缺少 ") + name);
    }
    *field = object[name].get<double>();
  }
  return rect;
}

}  // namespace lumdra::browser
