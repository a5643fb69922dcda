/*
 * Builds the request headers that present a call as the Quark desktop client. The User-Agent comes
 * from the embedded JSON table, while the web origin and the fallback host are looked up through
 * http::endpoint on each call.
 */
#include "drives/quark/quark_identity.hpp"

#include <string_view>

#include <nlohmann/json.hpp>

#include "http/downloads/download_support.hpp"
#include "http/endpoints.hpp"

namespace lumdra::drives {
namespace {

constexpr std::string_view kTable =
#include "quark_identity.inc"
    ;

}  // namespace

const std::string& quark_desktop_user_agent() {
  // Parsed on the first call and kept for the life of the process, so the returned reference stays
  // valid. A table without these keys throws here.
  static const std::string agent = Json::parse(kTable).at("headers").at("User-Agent").get<std::string>();
  return agent;
}

std::vector<http::Header> quark_desktop_headers(const std::string& host) {
  const std::string web_origin = http::endpoint("quark_pan");
  std::string api_host;
  if (host.empty()) {
    if (auto api = http::url_host(http::endpoint("quark_api")); api) api_host = api.value();
  }
  return {
      {"Host", host.empty() ? api_host : host},
      {"User-Agent", quark_desktop_user_agent()},
      {"Accept", "*/*"},
      {"Accept-Language", "zh-CN"},
      {"Accept-Encoding", "gzip, deflate, br"},
      {"Connection", "keep-alive"},
      {"Referer", web_origin + "/"},
      {"Origin", web_origin},
      {"Sec-Fetch-Dest", "empty"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Site", "cross-site"},
      {"sec-ch-ua", "\"Not:A-Brand\";v=\"99\", \"Chromium\";v=\"112\""},
      {"sec-ch-ua-mobile", "?0"},
      {"sec-ch-ua-platform", "\"Windows\""},
  };
}

}  // namespace lumdra::drives
