// Result<T, E>: a value or an error. `E` defaults to `Error`, an error text:
// command bodies and platform services return that form, and the dispatcher
// turns the text into the page's rejection. A layer with errors of its own
// kind (the DevTools client) names its error type instead.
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

namespace detail {

// What error() shows: the text of an `Error`, any other error as it is.
inline const std::string& shown_error(const Error& error) { return error.text; }
template <class E>
const E& shown_error(const E& error) {
  return error;
}

}  // namespace detail

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(implicit)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const auto& error() const { return detail::shown_error(std::get<1>(v_)); }
  E take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(E error) : error_(std::move(error)), failed_(true) {}  // NOLINT(implicit)

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const auto& error() const { return detail::shown_error(error_); }
  E take_error() && { return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

inline Result<void> ok() { return {}; }

}  // namespace lumdra
