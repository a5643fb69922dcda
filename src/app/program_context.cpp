/*
 * Assembles the application context from constants and build-time macros. generate_app_context
 * fills the configuration first, with the window and the plugin settings from their helpers, then
 * adds the assets, icon, package data and permissions. Texts that must parse go through the
 * required_ helpers, which panic on failure; create_context_on_thread catches that panic and ends
 * the process.
 */
#include "app/program_context.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "assets/asset_store.hpp"
#include "base/json.hpp"
#include "base/panic.hpp"
#include "base/url.hpp"
#include "shell/permissions.hpp"

#if !defined(LUMDRA_UPDATE_ENDPOINT) || !defined(LUMDRA_UPDATE_PUBKEY) || !defined(LUMDRA_VERSION)
#error "the build must define LUMDRA_UPDATE_ENDPOINT, LUMDRA_UPDATE_PUBKEY and LUMDRA_VERSION"
#endif

namespace lumdra::app {

namespace {

using namespace lumdra::shell;

constexpr Rgba kBackground{28, 45, 79, 255};
constexpr Rgba kMonogram{214, 226, 245, 255};

constexpr std::uint32_t kIconSide = 32;

// The default window icon: the window's background colour with a light "L".
constexpr std::array<std::uint8_t, kIconSide * kIconSide * 4> make_icon() {
  std::array<std::uint8_t, kIconSide * kIconSide * 4> px{};
  for (std::uint32_t y = 0; y < kIconSide; ++y) {
    for (std::uint32_t x = 0; x < kIconSide; ++x) {
      // The stem covers columns 10 to 13 and rows 7 to 24, the foot columns 10 to 22 and rows 21
      // to 24. They overlap in the corner, hence the "or".
      const bool stem = x >= 10 && x < 14 && y >= 7 && y < 25;
      const bool foot = x >= 10 && x < 23 && y >= 21 && y < 25;
      const Rgba c = (stem || foot) ? kMonogram : kBackground;
      // Row by row, four bytes a pixel: x = 10, y = 7 gives (7 * 32 + 10) * 4 = 936.
      const std::size_t i = (y * kIconSide + x) * 4;
      px[i] = c.r;
      px[i + 1] = c.g;
      px[i + 2] = c.b;
      px[i + 3] = c.a;
    }
  }
  return px;
}

// Drawn at compile time into 4096 bytes of static storage, so the pixels outlive any context built
// from them.
constexpr auto kDefaultIcon = make_icon();

Url required_url(std::string_view text) {
  auto url = parse_url(text);
  // panic must not return, because the next line dereferences url.
  if (!url) panic("invalid built-in URL: " + std::string(text));
  return *std::move(url);
}

SemVer required_semver(std::string_view text) {
  auto version = parse_semver(text);
  if (!version) panic("invalid built-in version: " + std::string(text));
  return *std::move(version);
}

WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Lumdra";
  w.width = 1024;
  w.height = 768;
  w.min_width = 800;
  w.min_height = 600;
  w.center = true;
  w.visible = false;
  w.show_while_loading = true;
  w.background_color = kBackground;
  w.resizable = true;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.focus = true;
  w.decorations = true;
  w.drag_drop_handler = false;
  w.devtools = false;
  w.use_https_scheme = false;
  w.hidden_title = true;
  w.overlay_title_bar = true;
  w.create = true;
  return w;
}

// Maps a plugin's name to its settings as JSON text, so fs gets
// {"requireLiteralLeadingDot":false}.
std::map<std::string, std::string, std::less<>> plugin_settings() {
  std::map<std::string, std::string, std::less<>> plugins;
  plugins["fs"] = Json{{"requireLiteralLeadingDot", false}}.dump();
  plugins["updater"] =
      Json{{"endpoints", Json::array({LUMDRA_UPDATE_ENDPOINT})}, {"pubkey", LUMDRA_UPDATE_PUBKEY}}.dump();
  return plugins;
}

}  // namespace

AppContext generate_app_context() {
  AppContext ctx;

  ctx.config.identity = {"Lumdra", LUMDRA_VERSION, "com.lumdra.app"};
  ctx.config.windows.push_back(main_window());
  ctx.config.build.frontend_dist = "../dist";
  ctx.config.build.dev_url = required_url("http://localhost:1420/");
  ctx.config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico",
                             "icons/icon.icns"};
  ctx.config.plugins = plugin_settings();

  ctx.assets = std::make_shared<const assets::AssetStore>(assets::embedded::asset_tables());
  ctx.default_window_icon = Icon{kDefaultIcon, kIconSide, kIconSide};
  ctx.package = PackageInfo{"Lumdra", required_semver(LUMDRA_VERSION), "Lumdra Team",
                            "Lumdra - 网盘批处理助手", "lumdra"};
  ctx.permissions = std::make_shared<const Permissions>(main_window_permissions());
  return ctx;
}

}  // namespace lumdra::app
