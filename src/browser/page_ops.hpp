// Page operations on a connected CdpClient: evaluate a script, navigate,
// bring the tab to the front, override the viewport, take a clipped PNG
// screenshot, measure an element in page coordinates. Each is one command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"

#include "browser/cdp_client.hpp"

namespace lumdra::browser {

// A selector made safe for a single-quoted script literal: backslashes
// doubled first, then ' and " preceded by a backslash, so no selector can end
// the literal. Log lines and error texts use the selector as given.
std::string escape_selector(const std::string& selector);

// A page script that says which step it is and, for a step on one element,
// that element's selector: "/* step: selector */ script" ("/* step */ script"
// without one). Steps are short plain names without ": "; a "*/" in the
// selector is written "* /" so the comment cannot end early. The scripted
// DevTools endpoints of the tests answer by the step, not the script's text.
std::string named_script(std::string_view step, std::string_view script, std::string_view selector = {});

struct ScriptStep {
  std::string step;      // "" for a script that names no step
  std::string selector;  // "" for a step on no one element
};
// What a named script says it is.
ScriptStep script_step(std::string_view script);

// Runtime.evaluate {expression, returnByValue: true}. Gives the reply's
// result's "value" when present, else its "description" as a string, else
// the result object itself (for a browser: {"result": {type, value}, ...});
// InvalidResponse "响应中没有 result 字段" when the reply has no result.
// A script that throws is no error: its exception details come back.
CdpResult<Json> cdp_evaluate(CdpClient& client, const std::string& script);

// true for `true` and for {"result": {"value": true}}; false otherwise.
bool eval_result_value(const Json& value);

// Page.navigate; returns once the browser accepted it (not loaded).
CdpResult<void> cdp_navigate(CdpClient& client, const std::string& url);
CdpResult<void> cdp_bring_to_front(CdpClient& client);
CdpResult<void> cdp_set_viewport(CdpClient& client, std::uint32_t width, std::uint32_t height, double scale);

struct Clip {
  double x = 0, y = 0, width = 0, height = 0, scale = 1;
};

// Page.captureScreenshot of `clip` (CSS pixels of the document): the PNG's
// Base64 text as sent; InvalidResponse "截图响应缺少 data 字段".
CdpResult<std::string> cdp_screenshot(CdpClient& client, const Clip& clip);

struct PageRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// The first matching element's border box in page coordinates (scroll
// offsets added). InvalidResponse "无法获取元素 rect: {selector}" or
// "rect 缺少 x" / y / width / height.
CdpResult<PageRect> cdp_element_rect(CdpClient& client, const std::string& selector);

}  // namespace lumdra::browser
