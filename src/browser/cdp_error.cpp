/*
 * Turns a CdpError into text, either as a localized message for display or as its kind's name with
 * the quoted text for diagnostics.
 */
#include "browser/cdp_error.hpp"

#include "base/log_text.hpp"

namespace lumdra::browser {

namespace {

const char* kind_name(CdpError::Kind kind) {
  switch (kind) {
    case CdpError::Kind::ConnectionFailed: return "ConnectionFailed";
    case CdpError::Kind::ProtocolError: return "ProtocolError";
    case CdpError::Kind::Timeout: return "Timeout";
    case CdpError::Kind::InvalidResponse: return "InvalidResponse";
  }
  // Reached for a value outside the enumerators. The switch has no default, so compilers can warn
  // when a new kind is not handled.
  return "ProtocolError";
}

}  // namespace

std::string CdpError::display() const {
  switch (kind) {
    case Kind::ConnectionFailed: return "连接失败: " + text;
    case Kind::ProtocolError: return "协议错误: " + text;
    case Kind::Timeout: return "超时: " + text;
    case Kind::InvalidResponse: return "无效响应: " + text;
  }
  return text;
}

std::string CdpError::diagnostic() const { return kind_name(kind) + ("(" + quoted_escaped(text) + ")"); }

}  // namespace lumdra::browser
