// The permissions the page holds for the shell's plugins: the resolved grant
// of window "main" (allowed command keys, each with its grant entries, and
// the global scopes of the fs and opener plugins) and the check the shell
// makes of every plugin call against it.
//
// The plugins' permission catalogs are not carried at run time: the grant
// below is their resolution for window "main", and nothing at run time
// widens it. The program's own commands are not in the grant; they pass to
// the dispatcher without a permission test.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace lumdra::shell {

// A window or web view label pattern: '*' matches any run of characters,
// '?' exactly one, everything else itself. So `main` matches the label
// "main" only.
class LabelPattern {
 public:
  // Nothing for an empty pattern or one holding '[' or ']' (character
  // classes are not supported).
  static std::optional<LabelPattern> parse(std::string_view text);

  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  explicit LabelPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Where a calling page must come from for an entry to match it.
enum class ExecutionContext {
  local,   // a page the program serves itself
  remote,  // a page loaded from a remote address
};

// One grant entry of a command key.
struct GrantEntry {
  ExecutionContext context = ExecutionContext::local;
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;

  // Whether a call from a window with that label and a page of that kind
  // matches this entry.
  bool matches(std::string_view window_label, bool local_page) const;
};

// One scope value: a file-system pattern (`path`) or a URL pattern (`url`).
struct ScopeValue {
  std::optional<std::string> path;
  std::optional<std::string> url;
};

// A plugin scope: what it allows and what it denies (deny wins).
struct Scope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

struct Permissions {
  using EntryMap = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

  // Command key ("plugin:<plugin>|<command>") to its entries. A key named by
  // several permissions holds one entry; only its presence and its entry's
  // patterns matter.
  EntryMap allowed;
  EntryMap denied;
  // Plugin name to its global scope.
  std::map<std::string, Scope, std::less<>> global_scopes;

  // The global scope of `plugin`; nullptr when it has none.
  const Scope* global_scope(std::string_view plugin) const;
};

// The resolved grant of window "main": 129 command keys, each with one
// entry (local pages, window pattern `main`), nothing denied, and the global
// scopes "fs" (32 path patterns) and "opener" (4 URL patterns). A built-in
// window pattern that fails to parse is a panic.
Permissions main_window_permissions();

// The text with which a plugin call outside the grant is rejected:
// "Command <key> not allowed by ACL".
std::string not_allowed_text(std::string_view command_key);

// Admits the plugin call `command_key` (the full name, "plugin:fs|exists")
// from the window labelled `window_label` when an allowed entry of the key
// matches the call and no denied entry does. `local_page` tells whether the
// calling page is one the program serves itself. Fails with
// not_allowed_text(command_key). Read-only: safe from any thread.
Result<void> check_plugin_call(const Permissions& permissions, std::string_view command_key,
                               std::string_view window_label, bool local_page);

}  // namespace lumdra::shell
