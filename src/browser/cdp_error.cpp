#include "browser/cdp_error.hpp"

#include <cstdio>

namespace lumdra::browser {

namespace {

const char* kind_name(CdpError::Kind kind) {
  switch (kind) {
    case CdpError::Kind::ConnectionFailed: return "ConnectionFailed";
    case CdpError::Kind::ProtocolError: return "ProtocolError";
    case CdpError::Kind::Timeout: return "Timeout";
    case CdpError::Kind::InvalidResponse: return "InvalidResponse";
  }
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

std::string CdpError::diagnostic() const {
  std::string out = kind_name(kind);
  out += "(\"";
  for (const unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\")";
  return out;
}

}  // namespace lumdra::browser
