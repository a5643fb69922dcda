/*
 * Times one GET and sorts the outcome into three cases: no response head, status 200, or another
 * status. A hook notes the time and the head as soon as it arrives, and the result is built from
 * those notes after the transfer ends.
 */
#include "http/network_connectivity.hpp"

#include <nlohmann/json.hpp>

#include "http/charset.hpp"
#include "http/curl_client.hpp"
#include "http/endpoints.hpp"

namespace lumdra::http {

void to_json(Json& j, const NetworkTestResult& result) {
  // Empty optionals are written as null, so all five keys are present in every result.
  j = Json{{"success", result.success},
           {"url", result.url},
           {"status_code", result.status_code ? Json(*result.status_code) : Json()},
           {"error", result.error ? Json(*result.error) : Json()},
           {"response_time_ms", result.response_time_ms}};
}

NetworkTestResult probe_connectivity(const std::string& url, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto elapsed_ms = [&](Clock::time_point at) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(at - start).count());
  };

  Request request;
  request.url = url;
  request.timeout = timeout;
  std::optional<Response> head;
  std::uint64_t head_ms = 0;
  Hooks hooks;
  // Taking the time here keeps the body out of the measurement: a head after 120 ms and a body
  // that ends at 900 ms report 120.
  hooks.on_head = [&](const Response& response) {
    head_ms = elapsed_ms(Clock::now());
    head = response;
    return true;
  };
  const Outcome outcome = perform(request, hooks);

  NetworkTestResult result;
  result.url = url;
  if (!head) {
    result.error = outcome.failure.message;
    result.response_time_ms = elapsed_ms(Clock::now());
    return result;
  }
  result.response_time_ms = head_ms;
  result.status_code = static_cast<std::uint16_t>(head->status);
  // Only 200 counts, so a 204 is reported as a failure with its body as the error text. A 200
  // whose body then breaks off is still a success, because the head decides.
  result.success = head->status == 200;
  if (!result.success) {
    // A body that cannot be read counts as empty.
    std::string text;
    if (outcome.ok()) {
      const std::string* type = find_header(outcome.response->headers, "content-type");
      const std::string label = type ? charset_parameter(*type).value_or("utf-8") : "utf-8";
      text = decode_text(outcome.response->body, label);
    }
    // Set even when the text is empty, so a 500 without a readable body gives "" and not null.
    result.error = std::move(text);
  }
  return result;
}

Result<NetworkTestResult> test_network_connectivity() {
  return probe_connectivity(endpoint("maker_site") + "/wp-json/lumdra/v1/test", std::chrono::seconds(10));
}

}  // namespace lumdra::http
