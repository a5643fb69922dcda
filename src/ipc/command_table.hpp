// The handler that turns one row of the dispatcher's command table into a
// call: read the arguments in order, run the body, answer once. Include only
// from the dispatcher's translation units: its templates turn every body's
// reply into JSON, so it includes the full nlohmann header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/call_message.hpp"
#include "ipc/command_args.hpp"
#include "ipc/command_env.hpp"
#include "ipc/command_row.hpp"
#include "ipc/invocation.hpp"
#include "ipc/json_scan.hpp"
#include "ipc/later_reply.hpp"
#include "base/panic.hpp"
#include "runtime/runtime.hpp"

namespace lumdra::ipc {

namespace detail {

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

template <class T>
struct is_later : std::false_type {};
template <class T>
struct is_later<LaterReply<T>> : std::true_type {};

template <class T>
Json to_json_value(const T& value) {
  return Json(value);
}
template <class T>
Json to_json_value(const std::optional<T>& value) {
  return value ? to_json_value(*value) : Json();
}

// The JSON text of a body's success value.
template <class T>
std::string reply_json(const T& value) {
  return to_json_value(value).dump(-1, ' ', false, Json::error_handler_t::replace);
}

template <class R>
void answer(Responder& responder, R&& outcome);

// Runs the long part on the blocking pool and answers from there; a panic
// inside it rejects the call, a job the pool drops unrun rejects it too.
template <class T>
void answer_later(Responder& responder, LaterReply<T> later) {
  auto owned = std::make_shared<Responder>(std::move(responder));
  runtime::shared().blocking.post([owned, finish = std::move(later.finish)] {
    try {
      answer(*owned, finish());
    } catch (...) {
      owned->reject_text(catch_panic(std::current_exception()));
    }
  });
}

template <class R>
void answer(Responder& responder, R&& outcome) {
  using T = std::decay_t<R>;
  if constexpr (std::is_void_v<T>) {
    responder.resolve("null");
  } else if constexpr (is_result<T>::value) {
    if (!outcome.ok()) return responder.reject_text(outcome.error());
    if constexpr (is_later<typename T::value_type>::value) {
      answer_later(responder, std::move(outcome).value());
    } else if constexpr (std::is_void_v<typename T::value_type>) {
      responder.resolve("null");
    } else {
      responder.resolve(reply_json(outcome.value()));
    }
  } else {
    responder.resolve(reply_json(outcome));
  }
}

// Splits "a,b,c" one key at a time.
inline std::string_view next_key(std::string_view& keys) {
  const auto comma = keys.find(',');
  std::string_view key = keys.substr(0, comma);
  keys = comma == std::string_view::npos ? std::string_view{} : keys.substr(comma + 1);
  return key;
}

template <class... A>
struct BodyArgs {
  static constexpr bool has_env = false;
  using Values = std::tuple<std::decay_t<A>...>;
};
template <class... A>
struct BodyArgs<CommandEnv&, A...> {
  static constexpr bool has_env = true;
  using Values = std::tuple<std::decay_t<A>...>;
};

// The position of the first byte-list parameter; the parameter count when none.
template <class Values, std::size_t I = 0>
constexpr std::size_t byte_list_at() {
  if constexpr (I == std::tuple_size_v<Values>) {
    return I;
  } else if constexpr (std::is_same_v<std::tuple_element_t<I, Values>, std::vector<std::uint8_t>>) {
    return I;
  } else {
    return byte_list_at<Values, I + 1>();
  }
}

inline std::string_view key_at(std::string_view keys, std::size_t index) {
  for (std::size_t i = 0; i < index; ++i) next_key(keys);
  return next_key(keys);
}

// `bytes`: the byte list at byte_list_at<Values>() when it was read already.
template <class Values, std::size_t I = 0>
bool read_all(Values& values, const ScannedObject* payload, const Invocation& call, std::string_view keys,
              std::optional<std::vector<std::uint8_t>>& bytes) {
  if constexpr (I == std::tuple_size_v<Values>) {
    return true;
  } else {
    using T = std::tuple_element_t<I, Values>;
    const std::string_view key = next_key(keys);
    if constexpr (I == byte_list_at<Values>()) {
      if (bytes) {
        std::get<I>(values) = std::move(*bytes);
        return read_all<Values, I + 1>(values, payload, call, keys, bytes);
      }
    }
    auto value = args::read<T>(payload, call.bytes_payload, call.command, key);
    if (!value) {
      const_cast<Invocation&>(call).responder.reject_text(value.error());
      return false;
    }
    std::get<I>(values) = std::move(value).value();
    return read_all<Values, I + 1>(values, payload, call, keys, bytes);
  }
}

template <auto Body, class R, class... A>
void run(Invocation& call, std::string_view keys, R (*)(A...)) {
  using Args = BodyArgs<A...>;
  typename Args::Values values;
  if constexpr (std::tuple_size_v<typename Args::Values> > 0) {
    // Members stay text until their reader takes them; arguments that are
    // valid JSON but not an object have no members.
    // A byte list, the bulk of a large call, is read from its text in the
    // same pass that checks it.
    using Values = typename Args::Values;
    std::optional<ScannedObject> payload;
    std::optional<std::vector<std::uint8_t>> bytes;
    if (!call.bytes_payload) {
      if constexpr (byte_list_at<Values>() < std::tuple_size_v<Values>) {
        payload = args::scan_with_bytes(call.args_json, key_at(keys, byte_list_at<Values>()), bytes);
      } else {
        payload = scan_object(call.args_json);
      }
    }
    if (!payload && !call.bytes_payload) {
      if (auto checked = check_args_text(call.args_json); !checked) {
        call.responder.reject_text(checked.error());
        return;
      }
    }
    if (!read_all(values, payload ? &*payload : nullptr, call, keys, bytes)) return;
  } else if (!call.bytes_payload) {
    if (auto checked = check_args_text(call.args_json); !checked) {
      call.responder.reject_text(checked.error());
      return;
    }
  }
  const auto invoke = [&](auto&&... xs) -> decltype(auto) {
    if constexpr (Args::has_env) {
      CommandEnv env{*call.app, runtime::shared().blocking};
      return Body(env, std::forward<decltype(xs)>(xs)...);
    } else {
      return Body(std::forward<decltype(xs)>(xs)...);
    }
  };
  if constexpr (std::is_void_v<R>) {
    std::apply(invoke, std::move(values));
    call.responder.resolve("null");
  } else {
    answer(call.responder, std::apply(invoke, std::move(values)));
  }
}

template <class R, class... A>
constexpr std::size_t arity(R (*)(A...)) {
  return std::tuple_size_v<typename BodyArgs<A...>::Values>;
}

}  // namespace detail

// The handler of a body: a panic or exception inside it becomes the call's
// rejection (after the panic record), so every call is answered.
template <auto Body>
void handle(Invocation& call, std::string_view keys) {
  try {
    detail::run<Body>(call, keys, Body);
  } catch (...) {
    call.responder.reject_text(catch_panic(std::current_exception()));
  }
}

template <auto Body>
constexpr CommandRow sync_command(std::string_view name, std::string_view keys) {
  return {name, CommandKind::sync, keys, &handle<Body>, detail::arity(Body)};
}

template <auto Body>
constexpr CommandRow async_command(std::string_view name, std::string_view keys) {
  return {name, CommandKind::async, keys, &handle<Body>, detail::arity(Body)};
}

}  // namespace lumdra::ipc
