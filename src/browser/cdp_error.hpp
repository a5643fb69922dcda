// `CdpError`, the failure of every DevTools operation, and `CdpResult`.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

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
class [[nodiscard]] CdpResult {
 public:
  CdpResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  CdpResult(CdpError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(implicit)
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const CdpError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, CdpError> v_;
};

template <>
class [[nodiscard]] CdpResult<void> {
 public:
  CdpResult() = default;
  CdpResult(CdpError error) : error_(std::move(error)) {}  // NOLINT(implicit)
  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const CdpError& error() const { return *error_; }

 private:
  std::optional<CdpError> error_;
};

}  // namespace lumdra::browser
