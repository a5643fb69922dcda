/*
 * Pins down which plugin calls the main window's page may make and how check_plugin_call reaches
 * its verdict. A call is described by its key, the label of the calling window and whether the
 * page is local; all three must fit an allowed entry, and a matching denied entry overrides that.
 * Further tests fix the exact contents of the built-in grant, confirm that the application context
 * carries it, and cover the glob matching used for window labels. Counts and order are compared
 * exactly, so a change to the grant has to be mirrored here.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/program_context.hpp"

namespace lumdra::shell {

using app::generate_app_context;
namespace {

// One call and its expected verdict; `local` is false for a call coming from a remote page.
struct AclCase {
  const char* key;
  const char* window;
  bool local;
  bool allowed;
};

TEST(MainWindowGrant, admits_exactly_the_granted_calls_from_local_pages_of_main) {
  const Permissions p = main_window_permissions();
  // A sample of the grant, not the whole of it; the key count in the next test catches additions
  // that no row mentions. Similar names are judged separately: internal_toggle_maximize is granted
  // while toggle_maximize is not. Labels are compared in full and with case, so "Main" and "main2"
  // both fail, and a trailing space is enough to make a key unknown.
  const AclCase cases[] = {
      // What the page uses.
      {"plugin:window|show", "main", true, true},
      {"plugin:window|minimize", "main", true, true},
      {"plugin:window|close", "main", true, true},
      {"plugin:window|start_dragging", "main", true, true},
      {"plugin:window|internal_toggle_maximize", "main", true, true},
      {"plugin:window|set_focus", "main", true, true},
      {"plugin:window|set_always_on_top", "main", true, true},
      {"plugin:event|listen", "main", true, true},
      {"plugin:event|unlisten", "main", true, true},
      {"plugin:path|resolve_directory", "main", true, true},
      {"plugin:path|join", "main", true, true},
      {"plugin:fs|mkdir", "main", true, true},
      {"plugin:fs|remove", "main", true, true},
      {"plugin:fs|read_text_file", "main", true, true},
      {"plugin:fs|write_text_file", "main", true, true},
      {"plugin:fs|write_file", "main", true, true},
      {"plugin:dialog|open", "main", true, true},
      {"plugin:dialog|save", "main", true, true},
      {"plugin:dialog|message", "main", true, true},
      {"plugin:dialog|confirm", "main", true, true},
      {"plugin:clipboard-manager|write_text", "main", true, true},
      {"plugin:opener|open_url", "main", true, true},
      {"plugin:opener|open_path", "main", true, true},
      {"plugin:app|version", "main", true, true},
      {"plugin:updater|check", "main", true, true},
      {"plugin:updater|download_and_install", "main", true, true},
      {"plugin:process|restart", "main", true, true},
      {"plugin:process|exit", "main", true, true},
      // Not granted.
      {"plugin:window|set_size", "main", true, false},
      {"plugin:window|set_position", "main", true, false},
      {"plugin:window|set_title", "main", true, false},
      {"plugin:window|set_decorations", "main", true, false},
      {"plugin:window|toggle_maximize", "main", true, false},
      {"plugin:window|unminimize", "main", true, false},
      {"plugin:window|create", "main", true, false},
      {"plugin:clipboard-manager|read_text", "main", true, false},
      {"plugin:fs|stat", "main", true, false},
      {"plugin:fs|read", "main", true, false},
      {"plugin:fs|watch", "main", true, false},
      {"plugin:shell|execute", "main", true, false},
      // Granted keys from the wrong window or a remote page.
      {"plugin:window|show", "settings", true, false},
      {"plugin:window|show", "Main", true, false},
      {"plugin:window|show", "main2", true, false},
      {"plugin:window|show", "", true, false},
      {"plugin:fs|write_text_file", "main", false, false},
      {"plugin:opener|open_url", "main", false, false},
      // Almost-keys.
      {"plugin:window|show ", "main", true, false},
      {"plugin:window|", "main", true, false},
      {"window|show", "main", true, false},
  };
  for (const AclCase& c : cases) {
    Result<void> checked = check_plugin_call(p, c.key, c.window, c.local);
    if (c.allowed) {
      // The streamed text is evaluated only when the check fails, so error() is not asked of a
      // successful result.
      EXPECT_TRUE(checked.ok()) << c.key << " from " << c.window << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked.ok()) << c.key << " from " << c.window << " local=" << c.local;
      // An unknown key, a wrong window and a remote page all give the same message, so the text
      // does not tell a caller which condition failed.
      EXPECT_EQ(checked.error(), std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
}

TEST(MainWindowGrant, holds_the_resolved_keys_and_scopes) {
  const Permissions p = main_window_permissions();
  // The context test below repeats this number; both change when a key is added to or removed from
  // the grant.
  EXPECT_EQ(p.allowed.size(), 129u);
  EXPECT_TRUE(p.denied.empty());
  for (const auto& [key, entries] : p.allowed) {
    // The size is asserted before entries[0] is read, as indexing an empty vector would be
    // undefined.
    ASSERT_EQ(entries.size(), 1u) << key;
    EXPECT_EQ(entries[0].context, ExecutionContext::local) << key;
    ASSERT_EQ(entries[0].windows.size(), 1u) << key;
    EXPECT_EQ(entries[0].windows[0].text(), "main") << key;
    EXPECT_TRUE(entries[0].webviews.empty()) << key;
  }

  ASSERT_EQ(p.global_scopes.size(), 2u);
  const Scope* fs = p.global_scope("fs");
  ASSERT_NE(fs, nullptr);
  ASSERT_EQ(fs->allow.size(), 32u);
  EXPECT_TRUE(fs->deny.empty());
  const char* first_run[] = {"$DOCUMENT", "$DOCUMENT/*", "$DOCUMENT", "$DOCUMENT/**", "$DOWNLOAD", "$DOWNLOAD/*",
                             "$DOWNLOAD", "$DOWNLOAD/**", "$DESKTOP", "$DESKTOP/*", "$DESKTOP", "$DESKTOP/**",
                             "$HOME", "$HOME/*", "$HOME", "$HOME/**"};
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(fs->allow[i].path, std::optional<std::string>(first_run[i % 16])) << i;
    // File scopes fill `path` and leave `url` unset; the opener's entries below are read through
    // `url`.
    EXPECT_FALSE(fs->allow[i].url) << i;
  }

  const Scope* opener = p.global_scope("opener");
  ASSERT_NE(opener, nullptr);
  ASSERT_EQ(opener->allow.size(), 4u);
  EXPECT_EQ(opener->allow[0].url, std::optional<std::string>("mailto:*"));
  EXPECT_EQ(opener->allow[1].url, std::optional<std::string>("tel:*"));
  EXPECT_EQ(opener->allow[2].url, std::optional<std::string>("http://*"));
  EXPECT_EQ(opener->allow[3].url, std::optional<std::string>("https://*"));
  // A plugin without a scope yields a null pointer, so a caller must know that the scope exists or
  // test for it.
  EXPECT_EQ(p.global_scope("dialog"), nullptr);
}

TEST(MainWindowGrant, is_what_the_application_context_carries) {
  const AppContext ctx = generate_app_context();
  // Stops the test here on a null pointer, before the lines below dereference it.
  ASSERT_NE(ctx.permissions, nullptr);
  EXPECT_EQ(ctx.permissions->allowed.size(), 129u);
  EXPECT_TRUE(check_plugin_call(*ctx.permissions, "plugin:window|show", "main", true).ok());
}

TEST(CheckPluginCall, lets_a_denied_entry_win_over_an_allowed_one) {
  // This is the test's own object, so adding a denial does not affect the other tests.
  Permissions p = main_window_permissions();
  GrantEntry entry;
  entry.windows.push_back(*LabelPattern::parse("*"));
  // The allowed entry for this key stays in place, so the refusal can only come from the denial,
  // whose "*" covers every window label.
  p.denied["plugin:fs|remove"] = {entry};
  Result<void> checked = check_plugin_call(p, "plugin:fs|remove", "main", true);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(), "Command plugin:fs|remove not allowed by ACL");
  // The denial applies to its own key; a neighbouring fs command still passes.
  EXPECT_TRUE(check_plugin_call(p, "plugin:fs|mkdir", "main", true).ok());
}

TEST(LabelPattern, matches_like_a_glob) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  } cases[] = {
      {"main", "main", true},     {"main", "mai", false},      {"main", "main-2", false},
      {"main*", "main-2", true},  {"*", "", true},             {"*", "anything", true},
      {"m?in", "main", true},     {"m?in", "min", false},      {"*-view", "a-view", true},
      {"a*b*c", "aXbYc", true},   {"a*b*c", "aXbY", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LabelPattern::parse(c.pattern)->matches(c.label), c.matches) << c.pattern << " " << c.label;
  }
  // An empty pattern and bracket sets are rejected when parsed, so the result has to be tested
  // before use unless the pattern is known to be valid, as in the table above.
  EXPECT_FALSE(LabelPattern::parse(""));
  EXPECT_FALSE(LabelPattern::parse("[ab]"));
}

}  // namespace
}  // namespace lumdra::shell
