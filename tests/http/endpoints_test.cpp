/*
 * Checks the table of service URLs and domains and the JSON text that may override it. The table
 * is state shared by the whole process: an override changes what endpoint and service_domain
 * return until reset_endpoints restores the defaults.
 */
#include "http/endpoints.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/panic.hpp"

namespace lumdra::http {
namespace {

class Endpoints : public ::testing::Test {
 protected:
  // Runs even after a failed ASSERT, so an override cannot leak into the next test.
  void TearDown() override { reset_endpoints(); }
};

TEST_F(Endpoints, DefaultsAreTheShippedTable) {
  std::ifstream in(std::string(LUMDRA_SOURCE_DIR) + "/assets/endpoints.json");
  std::stringstream text;
  text << in.rdbuf();
  const Json table = Json::parse(text.str());
  for (const auto& [role, url] : table.at("roles").items()) EXPECT_EQ(endpoint(role), url.get<std::string>());
  EXPECT_EQ(service_domain("quark_service"), table["domains"]["quark_service"].get<std::string>());
  EXPECT_EQ(service_domain("baidu_service"), table["domains"]["baidu_service"].get<std::string>());
}

TEST_F(Endpoints, OverridesLayOverTheDefaultsUntilReset) {
  const std::string maker = endpoint("maker_site");
  // Names just one role and one domain; entries left out, such as maker_site, keep their defaults.
  ASSERT_TRUE(override_endpoints_text(
                  R"({"roles": {"quark_api": "http://127.0.0.1:4321"}, "domains": {"quark_service": "127.0.0.1"}})")
                  .ok());
  EXPECT_EQ(endpoint("quark_api"), "http://127.0.0.1:4321");
  EXPECT_EQ(service_domain("quark_service"), "127.0.0.1");
  EXPECT_EQ(endpoint("maker_site"), maker);
  reset_endpoints();
  EXPECT_NE(endpoint("quark_api"), "http://127.0.0.1:4321");
}

TEST_F(Endpoints, RefusesBadOverridesAndKeepsTheTable) {
  const char* bad[] = {
      R"([])",
      R"({"roles": {"no_such_role": "http://127.0.0.1:1"}})",
      R"({"roles": {"quark_api": "ftp://127.0.0.1"}})",
      R"({"roles": {"quark_api": "http://127.0.0.1:1/path"}})",
      R"({"roles": {"quark_api": "http://"}})",
      R"({"roles": {"quark_api": 5}})",
      R"({"roles": {"maker_site": "http://127.0.0.1:1", "quark_api": "http://a b"}})",
      R"({"domains": {"quark_service": ""}})",
      R"({"hosts": {}})",
      "not json",
  };
  // One bad text pairs a valid maker_site with a bad quark_api. Were entries applied as they are
  // read, maker_site would have changed by the end.
  const std::string maker = endpoint("maker_site");
  for (const char* text : bad) {
    const auto result = override_endpoints_text(text);
    EXPECT_FALSE(result.ok()) << text;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(result.error().rfind("endpoints: ", 0), 0u) << result.error();
  }
  EXPECT_EQ(endpoint("maker_site"), maker);
}

TEST_F(Endpoints, UnknownRoleIsAProgrammingError) {
  // The hook does nothing, and Panic still reaches the caller as an exception.
  set_panic_hook([](const PanicInfo&) {});
  EXPECT_THROW(endpoint("quark_typo"), Panic);
  EXPECT_THROW(service_domain("uc_service"), Panic);
  take_panic_hook();
}

}  // namespace
}  // namespace lumdra::http
