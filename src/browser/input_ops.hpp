// Element and input operations on a connected CdpClient, done as a person
// would: check and wait for an element, scroll it into view, click it with
// mouse events, type into it with keyboard input, put files into a file
// input. Every pause goes through the client's clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"

#include "browser/cdp_client.hpp"

namespace lumdra::browser {

// Succeeds when the selector matches; InvalidResponse "未找到元素: {}" when
// it does not (never a plain false).
CdpResult<void> cdp_element_exists(CdpClient& client, const std::string& selector);

// Checks every 100 ms until the element is there (a failed check leads to
// the next one); Timeout "等待元素超时: {}" once more than `timeout_ms` have
// passed. A stop ends the wait with "已取消", a closed connection with the
// check's error. At least one check is made.
CdpResult<void> cdp_wait_for_element(CdpClient& client, const std::string& selector, std::uint64_t timeout_ms);

// Smoothly scrolls the element to the middle of the view; a missing element
// is no failure.
CdpResult<void> cdp_scroll_into_view(CdpClient& client, const std::string& selector);

// Scrolls, then clicks the centre of the element's box (±2 px at random)
// with mouse moved, pressed and released events. InvalidResponse
// "元素未找到", "无法获取位置信息", "无法解析位置信息", or the first failing event.
CdpResult<void> cdp_click(CdpClient& client, const std::string& selector);

// Clicks the element, selects all and deletes, then inserts the text one
// character at a time (a line break also gets Enter key events). The first
// failing command, a cancel included, ends the typing with its error.
CdpResult<void> cdp_type_text(CdpClient& client, const std::string& selector, const std::string& text);

// Sets the files of a file input (relative paths of existing files made
// absolute and canonical), fires its change and input events only when the
// browser did not (the page sees one change per upload) and closes a file
// chooser with Escape. InvalidResponse "无法获取 document nodeId",
// "未找到文件输入元素: {}", or the error of DOM.setFileInputFiles.
CdpResult<void> cdp_upload_files(CdpClient& client, const std::string& selector, const std::vector<std::string>& paths);

// The file list that cdp_upload_files sends.
std::vector<std::string> upload_file_list(const std::vector<std::string>& paths);

}  // namespace lumdra::browser
