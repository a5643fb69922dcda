/*
 * Pins the values that generate_app_context puts into the application context, then checks how
 * strictly the version and URL parsers read their texts. The fixture builds a new context for each
 * test, so its tests share no state and can run in any order. One test reads ui/package.json from
 * the source tree under LUMDRA_SOURCE_DIR, which ties the version there to the one in the context.
 * The parser tests need no context and compare optional results with expected values or nullopt.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/program_context.hpp"
#include "assets/asset_store.hpp"
#include "shell/permissions.hpp"
#include "base/json.hpp"

namespace lumdra::app {

using namespace lumdra::shell;
namespace {

class GeneratedContext : public ::testing::Test {
 protected:
  AppContext ctx_ = generate_app_context();
};

TEST_F(GeneratedContext, holds_the_identity_and_package_information) {
  EXPECT_EQ(ctx_.config.identity.product_name, "Lumdra");
  EXPECT_EQ(ctx_.config.identity.version, "3.2.0");
  EXPECT_EQ(ctx_.config.identity.identifier, "com.lumdra.app");

  EXPECT_EQ(ctx_.package.name, "Lumdra");
  // The two empty strings are the pre-release and build parts, so equality also demands that the
  // version carries neither.
  EXPECT_EQ(ctx_.package.version, (SemVer{3, 2, 0, "", ""}));
  EXPECT_EQ(ctx_.package.version.to_string(), "3.2.0");
  EXPECT_EQ(ctx_.package.authors, "Lumdra Team");
  EXPECT_EQ(ctx_.package.description, "Lumdra - 网盘批处理助手");
  EXPECT_EQ(ctx_.package.package_name, "lumdra");
}

TEST_F(GeneratedContext, carries_the_version_of_the_ui_package) {
  std::ifstream in(std::string(LUMDRA_SOURCE_DIR) + "/ui/package.json");
  // Stops the test here when the file is missing, before Json::parse would throw on the unreadable
  // stream.
  ASSERT_TRUE(in) << "ui/package.json";
  const auto package = Json::parse(in);
  const std::string version = package.at("version").get<std::string>();
  EXPECT_EQ(ctx_.config.identity.version, version);
  EXPECT_EQ(ctx_.package.version.to_string(), version);
}

TEST_F(GeneratedContext, window_main_is_the_only_window_created_hidden_and_framed) {
  ASSERT_EQ(ctx_.config.windows.size(), 1u);
  const WindowConfig* w = ctx_.config.window("main");
  ASSERT_NE(w, nullptr);
  // An unknown label must give null, not fall back to the only window there is.
  EXPECT_EQ(ctx_.config.window("other"), nullptr);

  EXPECT_EQ(w->title, "Lumdra");
  EXPECT_EQ(w->url, "index.html");
  EXPECT_EQ(w->width, 1024);
  EXPECT_EQ(w->height, 768);
  EXPECT_EQ(w->min_width, 800);
  EXPECT_EQ(w->min_height, 600);
  EXPECT_EQ(w->max_width, std::nullopt);
  EXPECT_EQ(w->max_height, std::nullopt);
  EXPECT_TRUE(w->center);
  EXPECT_FALSE(w->visible);
  EXPECT_EQ(w->background_color, (Rgba{28, 45, 79, 255}));
  EXPECT_TRUE(w->resizable && w->maximizable && w->minimizable && w->closable && w->focus);
  // The configuration asks for a frame; the start takes it off later with set_decorations(false),
  // as the event list in the run_app tests shows.
  EXPECT_TRUE(w->decorations);
  EXPECT_FALSE(w->drag_drop_handler);
  EXPECT_FALSE(w->devtools);
  EXPECT_FALSE(w->use_https_scheme);
  EXPECT_TRUE(w->create);
}

TEST_F(GeneratedContext, holds_the_build_and_bundle_settings) {
  EXPECT_EQ(ctx_.config.build.frontend_dist, "../dist");
  const Url& dev = ctx_.config.build.dev_url;
  EXPECT_EQ(dev.scheme, "http");
  EXPECT_EQ(dev.host, "localhost");
  EXPECT_EQ(dev.port, 1420);
  EXPECT_EQ(dev.path, "/");
  EXPECT_EQ(ctx_.config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.ico", "icons/icon.icns"}));
}

TEST_F(GeneratedContext, plugin_settings_are_json_objects_by_plugin_name) {
  ASSERT_EQ(ctx_.config.plugins.size(), 2u);
  // Settings are kept as JSON text, so they are parsed before comparing and spacing or key order
  // cannot matter.
  EXPECT_EQ(Json::parse(ctx_.config.plugins.at("fs")), Json({{"requireLiteralLeadingDot", false}}));

  const Json updater = Json::parse(ctx_.config.plugins.at("updater"));
  ASSERT_EQ(updater.size(), 2u);
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const std::string endpoint = updater["endpoints"][0].get<std::string>();
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u) << endpoint;
  const std::string path = "/download/lumdra/latest.json";
  // Compares the last 28 characters, the length of path; together with the scheme check above,
  // this leaves the host open.
  EXPECT_EQ(endpoint.substr(endpoint.size() - path.size()), path);

  const std::string pubkey = updater.at("pubkey").get<std::string>();
  // 152 is 4 x 38, a length padded Base64 can have. Only length and alphabet are checked; the key
  // is not decoded.
  EXPECT_EQ(pubkey.size(), 152u);
  EXPECT_EQ(pubkey.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
}

TEST_F(GeneratedContext, default_icon_is_a_32_pixel_square_on_the_background_colour) {
  const Icon& icon = ctx_.default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 x 32 pixels of 4 channels make 4096 values; the indexing below relies on this size.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ((Rgba{icon.rgba[0], icon.rgba[1], icon.rgba[2], icon.rgba[3]}), (Rgba{28, 45, 79, 255}));

  int lighter = 0;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    EXPECT_EQ(icon.rgba[i + 3], 255);
    // The background sums to 28 + 45 + 79 = 152, so a pixel of (30, 45, 79) with 154 counts as
    // lighter, while one of equal sum does not.
    if (icon.rgba[i] + icon.rgba[i + 1] + icon.rgba[i + 2] > 28 + 45 + 79) ++lighter;
  }
  EXPECT_GT(lighter, 0) << "the monogram";
}

TEST_F(GeneratedContext, assets_and_permissions_are_present) {
  EXPECT_NE(ctx_.assets, nullptr);
  EXPECT_NE(ctx_.permissions, nullptr);
}

TEST(BuiltInTexts, semantic_versions_parse_strictly) {
  EXPECT_EQ(parse_semver("3.2.0"), (SemVer{3, 2, 0, "", ""}));
  EXPECT_EQ(parse_semver("10.0.1-beta.2+build.7"), (SemVer{10, 0, 1, "beta.2", "build.7"}));
  // Only the first hyphen separates; later ones belong to the pre-release part, here "rc-1".
  EXPECT_EQ(parse_semver("1.0.0-rc-1"), (SemVer{1, 0, 0, "rc-1", ""}));
  // The refused texts cover too few or too many numbers, leading zeros (also in a numeric
  // pre-release part), a letter for a number, empty parts after "-", "+" or between dots, and a
  // leading space or "v".
  for (const char* bad : {"", "3.2", "3.2.0.1", "03.2.0", "3.2.x", "3.2.0-", "3.2.0-01", "3.2.0+", "3.2.0-a..b",
                          " 3.2.0", "v3.2.0"}) {
    EXPECT_EQ(parse_semver(bad), std::nullopt) << bad;
  }
}

TEST(BuiltInTexts, urls_parse_strictly) {
  const auto url = parse_url("HTTPS://example.com:8443/a/b");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/b");
  // A missing path becomes "/", but a missing port stays nullopt instead of turning into the
  // scheme's default.
  EXPECT_EQ(parse_url("http://localhost")->path, "/");
  EXPECT_EQ(parse_url("http://localhost")->port, std::nullopt);
  for (const char* bad : {"", "localhost:1420", "ftp://host/", "http://", "http://:1420/", "http://host:/",
                          "http://host:99999/", "http://host:12a/", "http://ho st/", "http://host/a b"}) {
    EXPECT_EQ(parse_url(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace lumdra::app
