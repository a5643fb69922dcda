// The application context: the one value start-up hands to the shell. A
// table of constants (identity, window "main", build, bundle and plugin
// settings, package information, default window icon) plus the embedded
// assets and the permissions, which their own modules provide.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.hpp"

namespace lumdra::assets {
struct AssetStore;
}

namespace lumdra::shell {

struct Permissions;

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

// A semantic version MAJOR.MINOR.PATCH[-PRE][+BUILD].
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // without the '-'; empty when none
  std::string build;  // without the '+'; empty when none

  std::string to_string() const;
  bool operator==(const SemVer&) const = default;
};

// Nothing when `text` is not a semantic version (missing parts, leading
// zeros, empty identifiers, other characters).
std::optional<SemVer> parse_semver(std::string_view text);

struct Identity {
  std::string product_name;
  std::string version;
  // Names the per-user application folder.
  std::string identifier;
};

struct WindowConfig {
  std::string label;
  // The page, a path into the embedded assets.
  std::string url;
  std::string title;
  double width = 0, height = 0;  // inner size, logical pixels
  std::optional<double> min_width, min_height;
  std::optional<double> max_width, max_height;
  bool center = false;  // no position is set: centred on the screen
  bool visible = true;
  // A window created hidden is shown at once, in its background colour while
  // its first page loads, instead of waiting for the page to ask.
  bool show_while_loading = false;
  Rgba background_color;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  // Native frame and title bar; the setup hook switches them off.
  bool decorations = true;
  // Whether the shell intercepts files dropped onto the window.
  bool drag_drop_handler = false;
  bool devtools = false;
  // The page is served over plain http under the shell's local origin.
  bool use_https_scheme = false;
  // macOS only.
  bool hidden_title = false;
  bool overlay_title_bar = false;
  // Created by the shell when its event loop is ready.
  bool create = true;
};

struct BuildConfig {
  // The built web UI, relative to the configuration's folder.
  std::string frontend_dist;
  // Development builds load the page from here instead of the assets.
  Url dev_url;
};

struct AppConfig {
  Identity identity;
  std::vector<WindowConfig> windows;
  BuildConfig build;
  // The bundle's icon files, in order.
  std::vector<std::string> bundle_icons;
  // Settings per plugin name, each a JSON object as text.
  std::map<std::string, std::string, std::less<>> plugins;

  // The window with that label; nullptr when none.
  const WindowConfig* window(std::string_view label) const;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// An RGBA image, 4 bytes per pixel, rows top to bottom. The pixels are
// static data of the program.
struct Icon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

struct AppContext {
  AppConfig config;
  std::shared_ptr<const assets::AssetStore> assets;
  // The icon of every window that sets none of its own.
  Icon default_window_icon;
  PackageInfo package;
  std::shared_ptr<const Permissions> permissions;
};

}  // namespace lumdra::shell
