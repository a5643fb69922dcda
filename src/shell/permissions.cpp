/*
 * Builds the fixed grant of window "main" and decides whether one plugin call fits it.
 * main_window_permissions expands the tables below into a map keyed by
 * "plugin:<plugin>|<command>". check_plugin_call looks the full key up among the denied entries
 * and then among the allowed ones, and an entry found there is tested for page kind and window
 * label. The path and URL patterns are stored as scopes, which global_scope hands out by plugin
 * name; check_plugin_call does not look at them. A key found in neither map is refused.
 */
#include "shell/permissions.hpp"

#include <array>
#include <initializer_list>

#include "base/panic.hpp"
#include "base/wildcard.hpp"

namespace lumdra::shell {

namespace {

// One row of the grant. The commands are bare names, joined to the plugin name only when the map
// is built. An initializer_list does not own its elements; here they live as long as the
// namespace-scope table that holds the rows.
struct PluginGrant {
  const char* plugin;
  std::initializer_list<const char*> commands;
};

// The commands granted to window "main", by plugin.
const PluginGrant kGranted[] = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
             "shell_version"}},
    {"clipboard-manager", {"write_text"}},
    {"dialog", {"ask", "confirm", "message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs", {"copy_file", "create", "exists", "ftruncate", "mkdir", "open", "read_dir", "read_file",
            "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "remove", "rename",
            "truncate", "write", "write_file", "write_text_file"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
              "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
              "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
                "inner_size", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                "primary_monitor", "scale_factor", "theme", "title", "internal_toggle_maximize", "close", "hide",
                "maximize", "minimize", "set_always_on_top", "set_focus", "show", "start_dragging",
                "unmaximize"}},
};

// The global fs scope: one run from the write permissions, one from the
// scope permissions.
constexpr std::array<const char*, 16> kFsPatterns = {
    "$DOCUMENT", "$DOCUMENT/*", "$DOCUMENT", "$DOCUMENT/**", "$DOWNLOAD", "$DOWNLOAD/*", "$DOWNLOAD", "$DOWNLOAD/**",
    "$DESKTOP",  "$DESKTOP/*",  "$DESKTOP",  "$DESKTOP/**",  "$HOME",     "$HOME/*",     "$HOME",     "$HOME/**",
};

constexpr std::array<const char*, 4> kOpenerUrls = {"mailto:*", "tel:*", "http://*", "https://*"};

// For patterns written in this code, where a failed parse is a programming error: it ends in a
// panic instead of a grant that matches no window.
LabelPattern required_pattern(std::string_view text) {
  auto pattern = LabelPattern::parse(text);
  if (!pattern) panic("invalid built-in window pattern: " + std::string(text));
  return *std::move(pattern);
}

// One matching entry is enough. A key without entries gives false, which reads as "not denied" for
// one map and "not allowed" for the other. EntryMap compares with std::less<>, so the lookup takes
// the string_view without making a std::string.
bool any_matches(const Permissions::EntryMap& map, std::string_view key, std::string_view window, bool local) {
  auto it = map.find(key);
  if (it == map.end()) return false;
  for (const GrantEntry& entry : it->second) {
    if (entry.matches(window, local)) return true;
  }
  return false;
}

}  // namespace

// The constructor is private, so this is the one way to make a pattern from text, and the test for
// brackets cannot be passed by.
std::optional<LabelPattern> LabelPattern::parse(std::string_view text) {
  if (text.empty() || text.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  return LabelPattern(std::string(text));
}

bool LabelPattern::matches(std::string_view label) const { return wildcard_match(text_, label); }

bool GrantEntry::matches(std::string_view window_label, bool local_page) const {
  // The page kind must agree both ways: a local entry does not cover a remote page, nor a remote
  // entry a local one.
  if ((context == ExecutionContext::local) != local_page) return false;
  for (const LabelPattern& w : windows) {
    if (w.matches(window_label)) return true;
  }
  // Also reached when the entry lists no windows, so such an entry matches nothing.
  return false;
}

// The pointer leads into the map, so it is valid only while this object lives and keeps that
// scope.
const Scope* Permissions::global_scope(std::string_view plugin) const {
  auto it = global_scopes.find(plugin);
  return it == global_scopes.end() ? nullptr : &it->second;
}

Permissions main_window_permissions() {
  GrantEntry entry;
  entry.context = ExecutionContext::local;
  entry.windows.push_back(required_pattern("main"));

  Permissions p;
  for (const PluginGrant& grant : kGranted) {
    for (const char* command : grant.commands) {
      // Assigning, not appending, keeps one entry per key even if the table named a command twice.
      // The row "fs" with "exists" becomes "plugin:fs|exists", the form in which calls arrive.
      p.allowed[std::string("plugin:") + grant.plugin + "|" + command] = {entry};
    }
  }

  Scope fs;
  // The table is one run of 16 patterns; adding it twice gives the scope its 2 x 16 = 32 path
  // values.
  for (int run = 0; run < 2; ++run) {
    for (const char* pattern : kFsPatterns) fs.allow.push_back(ScopeValue{std::string(pattern), std::nullopt});
  }
  Scope opener;
  for (const char* url : kOpenerUrls) opener.allow.push_back(ScopeValue{std::nullopt, std::string(url)});
  p.global_scopes.emplace("fs", std::move(fs));
  p.global_scopes.emplace("opener", std::move(opener));
  return p;
}

std::string not_allowed_text(std::string_view command_key) {
  return "Command " + std::string(command_key) + " not allowed by ACL";
}

Result<void> check_plugin_call(const Permissions& permissions, std::string_view command_key,
                               std::string_view window_label, bool local_page) {
  // Denied entries are tested first, so a match there decides the call whatever the allowed map
  // holds. Both refusals give the same text.
  if (any_matches(permissions.denied, command_key, window_label, local_page) ||
      !any_matches(permissions.allowed, command_key, window_label, local_page)) {
    return fail(not_allowed_text(command_key));
  }
  return ok();
}

}  // namespace lumdra::shell
