/*
 * Assembles the application's built-in context from constants, build macros and the embedded asset
 * tables. The generator fills in the configuration first, then attaches the assets, icon, package
 * details and permissions. Its URL and version text go through the public parsers, which report
 * bad input as an empty optional. The wrappers used for built-in values turn that empty result
 * into a panic, so a malformed version macro is caught while the context is being built.
 */
#include "app/app_context.hpp"

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>

#include "app/asset_store.hpp"
#include "app/permissions.hpp"
#include "base/json.hpp"
#include "base/panic.hpp"

#if !defined(LUMDRA_UPDATE_ENDPOINT) || !defined(LUMDRA_UPDATE_PUBKEY) || !defined(LUMDRA_VERSION)
#error "the build must define LUMDRA_UPDATE_ENDPOINT, LUMDRA_UPDATE_PUBKEY and LUMDRA_VERSION"
#endif

namespace lumdra::app {

namespace {

constexpr Rgba kBackground{28, 45, 79, 255};
constexpr Rgba kMonogram{214, 226, 245, 255};

constexpr std::uint32_t kIconSide = 32;

// The default window icon: the window's background colour with a light "L".
constexpr std::array<std::uint8_t, kIconSide * kIconSide * 4> make_icon() {
  std::array<std::uint8_t, kIconSide * kIconSide * 4> px{};
  for (std::uint32_t y = 0; y < kIconSide; ++y) {
    for (std::uint32_t x = 0; x < kIconSide; ++x) {
      // The stem covers x 10 to 13 and y 7 to 24, the foot x 10 to 22 and y 21 to 24; they overlap
      // in the corner.
      const bool stem = x >= 10 && x < 14 && y >= 7 && y < 25;
      const bool foot = x >= 10 && x < 23 && y >= 21 && y < 25;
      const Rgba c = (stem || foot) ? kMonogram : kBackground;
      // Pixels lie row by row, four bytes each, so (10, 7), the letter's top-left pixel, starts at
      // (7 * 32 + 10) * 4 = 936.
      const std::size_t i = (y * kIconSide + x) * 4;
      px[i] = c.r;
      px[i + 1] = c.g;
      px[i + 2] = c.b;
      px[i + 3] = c.a;
    }
  }
  return px;
}

constexpr auto kDefaultIcon = make_icon();

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True for empty text as well, so callers that need at least one character test for that
// separately.
bool all_of(std::string_view s, bool (*pred)(char)) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool is_ident_char(char c) { return is_digit(c) || is_alpha(c) || c == '-'; }
bool is_host_char(char c) { return is_digit(c) || is_alpha(c) || c == '-' || c == '.'; }

// A numeric version part: digits, no leading zero unless it is "0".
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || !all_of(s, is_digit) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  // A value beyond 64 bits comes back as an error, so "18446744073709551616" is refused rather
  // than wrapped.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-]; numeric ones of a
// pre-release carry no leading zero.
bool valid_identifiers(std::string_view s, bool pre_release) {
  if (s.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    // "rc.1" yields "rc", then "1". A trailing dot leaves an empty last part, which the next check
    // refuses.
    const std::string_view part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (part.empty() || !all_of(part, is_ident_char)) return false;
    // "rc.01" fails as a pre-release but "01" passes as build metadata; "01a" passes in both
    // because it is not purely numeric.
    if (pre_release && all_of(part, is_digit) && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// For text fixed at build time only: a parse failure is a programming or build error, so it panics
// instead of returning an empty result.
Url required_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url) panic("invalid built-in URL: " + std::string(text));
  return *std::move(url);
}

SemVer required_semver(std::string_view text) {
  auto version = parse_semver(text);
  if (!version) panic("invalid built-in version: " + std::string(text));
  return *std::move(version);
}

// The label is the key AppConfig::window searches by. The window is configured as initially
// hidden, and its background is the same colour as the icon's.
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

// Each plugin's settings are stored as serialized JSON text, keyed by plugin name; "fs" becomes
// {"requireLiteralLeadingDot":false}. The updater's single endpoint is still wrapped in an array.
std::map<std::string, std::string, std::less<>> plugin_settings() {
  std::map<std::string, std::string, std::less<>> plugins;
  plugins["fs"] = Json{{"requireLiteralLeadingDot", false}}.dump();
  plugins["updater"] =
      Json{{"endpoints", Json::array({LUMDRA_UPDATE_ENDPOINT})}, {"pubkey", LUMDRA_UPDATE_PUBKEY}}.dump();
  return plugins;
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  Url url;
  // Setting bit 0x20 lowercases an ASCII letter ('H' 0x48 becomes 'h' 0x68); other characters are
  // left alone so that the comparison below rejects them.
  for (char c : text.substr(0, sep)) url.scheme.push_back(is_alpha(c) ? static_cast<char>(c | 0x20) : c);
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;

  std::string_view rest = text.substr(sep + 3);
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));

  const std::size_t colon = authority.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view port_text = authority.substr(colon + 1);
    unsigned port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The port must be all digits and fit 16 bits, which makes the narrowing cast below lossless.
    // "host:" and "host:65536" are both refused.
    if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535 ||
        !all_of(port_text, is_digit)) {
      return std::nullopt;
    }
    url.port = static_cast<std::uint16_t>(port);
    authority = authority.substr(0, colon);
  }
  // User info, bracketed IPv6 addresses and a query placed directly after the host all fail here,
  // since '@', '[' and '?' are not host characters.
  if (authority.empty() || !all_of(authority, is_host_char)) return std::nullopt;
  url.host = std::string(authority);
  for (char c : url.path) {
    // The cast keeps UTF-8 bytes of 0x80 and above from comparing as negative where char is
    // signed, which would reject them as control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  }
  return url;
}

// Peels the text from the right: build metadata, then pre-release, then the three numbers.
// "1.2.3-rc.1+5" gives build "5", pre "rc.1" and 1, 2, 3.
std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // Build metadata must be cut first because it may contain dashes: in "1.2.3+a-b" the dash does
  // not start a pre-release.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const std::size_t dot1 = text.find('.');
  const std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : text.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return std::nullopt;
  auto major = parse_number(text.substr(0, dot1));
  auto minor = parse_number(text.substr(dot1 + 1, dot2 - dot1 - 1));
  auto patch = parse_number(text.substr(dot2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

// The pointer refers into the windows vector and is invalidated if that vector reallocates. The
// first match wins; an unknown label gives null.
const WindowConfig* AppConfig::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

AppContext generate_app_context() {
  AppContext ctx;

  ctx.config.identity = {"Lumdra", LUMDRA_VERSION, "com.lumdra.app"};
  ctx.config.windows.push_back(main_window());
  ctx.config.build.frontend_dist = "../dist";
  ctx.config.build.dev_url = required_url("http://localhost:1420/");
  ctx.config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico",
                             "icons/icon.icns"};
  ctx.config.plugins = plugin_settings();

  ctx.assets = std::make_shared<const AssetStore>(embedded::asset_tables());
  ctx.default_window_icon = Icon{kDefaultIcon, kIconSide, kIconSide};
  ctx.package = PackageInfo{"Lumdra", required_semver(LUMDRA_VERSION), "Lumdra Team",
                            "Lumdra - 网盘批处理助手", "lumdra"};
  ctx.permissions = std::make_shared<const Permissions>(main_window_permissions());
  return ctx;
}

}  // namespace lumdra::app
