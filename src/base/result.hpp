// Result<T>: a value or an error text. Command bodies and platform services
// return it; the dispatcher turns the error text into the page's rejection.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace lumdra {

// The failure side of a Result: one human-readable text, shown to the user as is.
struct Error {
  std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

// A step that failed, with its cause: "<step>失败: <cause>", the form an
// error takes as it travels up ("读取分片失败: …").
inline Error step_failed(std::string_view step, std::string_view cause) {
  std::string text;
  text.reserve(step.size() + cause.size() + 8);
  text.append(step).append("失败: ").append(cause);
  return Error{std::move(text)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(implicit)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).text; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() = default;
  Result(Error error) : error_(std::move(error.text)), failed_(true) {}  // NOLINT(implicit)

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  Error take_error() && { return Error{std::move(error_)}; }

 private:
  std::string error_;
  bool failed_ = false;
};

inline Result<void> ok() { return {}; }

}  // namespace lumdra
