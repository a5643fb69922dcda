/*
 * Parses the embedded table on first use and keeps the one string; a missing member throws out to
 * the caller.
 */
#include "http/quark_identity.hpp"

#include <string_view>

#include <nlohmann/json.hpp>

namespace lumdra::http {
namespace {

constexpr std::string_view kTable =
#include "quark_identity.inc"
    ;

}  // namespace

const std::string& quark_desktop_user_agent() {
  static const std::string agent = nlohmann::json::parse(kTable).at("headers").at("User-Agent").get<std::string>();
  return agent;
}

}  // namespace lumdra::http
