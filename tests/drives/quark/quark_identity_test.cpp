/*
 * Holds the Quark download identity to the shared JSON table: both the User-Agent function and the
 * header list must yield the string stored there.
 */
#include "drives/quark/quark_identity.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace {

using lumdra::Json;

std::string table_agent() {
  std::ifstream in(std::string(LUMDRA_SOURCE_DIR) + "/assets/quark-identity.json");
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str()).at("headers").at("User-Agent").get<std::string>();
}

TEST(QuarkIdentity, DownloadsIdentifyAsTheDesktopClientOfTheSharedTable) {
  const std::string agent = table_agent();
  EXPECT_NE(agent.find("quark-cloud-drive/"), std::string::npos);
  EXPECT_EQ(lumdra::drives::quark_desktop_user_agent(), agent);
  // Stays empty if no header is named User-Agent, so a missing header fails the last comparison
  // too.
  std::string sent;
  for (const auto& header : lumdra::drives::quark_desktop_headers("drive.example.test")) {
    if (header.name == "User-Agent") sent = header.value;
  }
  EXPECT_EQ(sent, agent);
}

}  // namespace
