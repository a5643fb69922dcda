// `CdpError`, the failure of every DevTools operation, and `CdpResult`.
#pragma once

#include <string>
#include <utility>

#include "base/result.hpp"

namespace lumdra::browser {

struct CdpError {
  enum class Kind { ConnectionFailed, ProtocolError, Timeout, InvalidResponse };
  Kind kind = Kind::ProtocolError;
  std::string text;

  // "连接失败: {}", "协议错误: {}", "超时: {}", "无效响应: {}".
  std::string display() const;
  // The kind's name and the text quoted: Timeout("等待响应超时: Runtime.evaluate").
  std::string diagnostic() const;

  static CdpError connection_failed(std::string text) { return {Kind::ConnectionFailed, std::move(text)}; }
  static CdpError protocol(std::string text) { return {Kind::ProtocolError, std::move(text)}; }
  static CdpError timeout(std::string text) { return {Kind::Timeout, std::move(text)}; }
  static CdpError invalid_response(std::string text) { return {Kind::InvalidResponse, std::move(text)}; }
  // What a set cancel flag gives: ProtocolError "已取消".
  static CdpError cancelled() { return protocol("已取消"); }

  bool operator==(const CdpError&) const = default;
};

// A value or a CdpError.
template <class T>
using CdpResult = Result<T, CdpError>;

}  // namespace lumdra::browser
