/*
 * Builds an HttpRequest from the page's JSON argument in a single pass over its members. Each
 * known key is read by the codec for its type, and the first value that does not fit ends the read
 * with that codec's error. Required members are checked after the pass.
 */
#include "http/http_request_args.hpp"

#include <nlohmann/json.hpp>

namespace lumdra::ipc::args {

Result<http::HttpRequest> Codec<http::HttpRequest>::read(const Json& v) {
  if (!v.is_object()) return invalid_type(v, "struct HttpRequest");
  http::HttpRequest out;
  bool has_method = false, has_url = false, has_headers = false;
  // Members in the order they came; unknown keys are ignored.
  for (const auto& [key, value] : v.items()) {
    if (key == "method" || key == "url") {
      auto text = Codec<std::string>::read(value);
      if (!text) return std::move(text).take_error();
      (key == "method" ? out.method : out.url) = std::move(text).value();
      (key == "method" ? has_method : has_url) = true;
    } else if (key == "headers") {
      if (!value.is_object()) return invalid_type(value, "a map");
      out.headers.clear();
      for (const auto& [name, item] : value.items()) {
        auto text = Codec<std::string>::read(item);
        if (!text) return std::move(text).take_error();
        out.headers.push_back(http::Header{name, std::move(text).value()});
      }
      has_headers = true;
    } else if (key == "body" || key == "abort_signal") {
      auto text = Codec<std::optional<std::string>>::read(value);
      if (!text) return std::move(text).take_error();
      (key == "body" ? out.body : out.abort_signal) = std::move(text).value();
    } else if (key == "body_encoding") {
      auto text = Codec<std::optional<std::string>>::read(value);
      if (!text) return std::move(text).take_error();
      // A null encoding passes and means plain text, the same as leaving the key out. The match is
      // exact, so "Base64" is refused.
      if (*text && **text != "base64") return fail("unknown variant `" + **text + "`, expected `base64`");
      out.body_base64 = text->has_value();
    } else if (key == "timeout") {
      auto ms = Codec<std::optional<std::uint64_t>>::read(value);
      if (!ms) return std::move(ms).take_error();
      out.timeout = ms.value();
    }
  }
  // Presence is tracked by flags and not by content, so an empty url or an empty headers object
  // passes. Since these checks follow the loop, a wrongly typed member is reported before a
  // missing one; when several are missing, method is named first, then url, then headers.
  if (!has_method) return fail("missing field `method`");
  if (!has_url) return fail("missing field `url`");
  if (!has_headers) return fail("missing field `headers`");
  return out;
}

}  // namespace lumdra::ipc::args
