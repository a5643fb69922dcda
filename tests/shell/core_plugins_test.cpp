/*
 * Calls the path, app, event and process plugins by command key with JSON text and compares the
 * JSON they answer. The environment and the app folder are supplied by the tests, so the expected
 * paths do not depend on the machine. Most calls go through run, which expects the key to be
 * handled and answered; the restart check calls call_plugin itself because there the missing
 * answer is the expected result.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/plugins/app.hpp"
#include "shell/plugins/core.hpp"
#include "shell/plugins/event.hpp"
#include "shell/plugins/path.hpp"
#include "shell/plugins/process.hpp"
#include "shell/support/fake_host.hpp"

using lumdra::testing::call_plugin;
using lumdra::testing::env_of;
using lumdra::testing::FakePluginHost;
using lumdra::testing::json_string;

namespace lumdra::shell::plugins {
namespace {

struct Reply {
  bool ok;
  std::string json;
};

// The checks are non-fatal: an unhandled key or a missing answer is reported with its key, and the
// test goes on with what the answer holds. Commands without arguments get an empty object.
Reply run(Plugin& plugin, const std::string& key, const std::string& args = "{}") {
  auto outcome = call_plugin(plugin, key, args);
  EXPECT_TRUE(outcome.handled) << key;
  EXPECT_TRUE(outcome.answer->answered) << key;
  return {outcome.answer->ok, outcome.answer->json};
}

class PathPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.fake_mediator().set_app_dir("/home/u/.local/share/com.lumdra.app");
    host.init(*plugin);
  }
  FakePluginHost host;
  // XDG_CACHE_HOME is set, so the cache folder comes from it; no config variable is given, so
  // AppConfig must fall back to .config under HOME.
  PluginPtr plugin = path_plugin(env_of({{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "/var/cache/u"}}));
};

TEST_F(PathPluginTest, resolves_base_folders) {
  // An extra path is appended to the base folder and then normalized: "./a/../b/" loses the dot,
  // cancels a against the dots and drops the last slash, which leaves b.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"directory":"AppData"})", "/home/u/.local/share/com.lumdra.app"},
      {R"({"directory":"AppLocalData"})", "/home/u/.local/share/com.lumdra.app"},
      {R"({"directory":"AppCache"})", "/var/cache/u/com.lumdra.app"},
      {R"({"directory":"AppConfig"})", "/home/u/.config/com.lumdra.app"},
      {R"({"directory":"Home"})", "/home/u"},
      {R"({"directory":"Document"})", "/home/u/Documents"},
      {R"({"directory":"Download"})", "/home/u/Downloads"},
      {R"({"directory":"Desktop"})", "/home/u/Desktop"},
      {R"({"directory":"Temp"})", "/tmp"},
      {R"({"directory":"AppCache","path":"convert/tmp-1"})", "/var/cache/u/com.lumdra.app/convert/tmp-1"},
      {R"({"directory":"AppData","path":"./a/../b/"})", "/home/u/.local/share/com.lumdra.app/b"},
  };
  for (const auto& [args, expected] : cases) {
    Reply r = run(*plugin, "plugin:path|resolve_directory", args);
    EXPECT_TRUE(r.ok) << args << ": " << r.json;
    EXPECT_EQ(r.json, json_string(expected)) << args;
  }
  Reply unknown = run(*plugin, "plugin:path|resolve_directory", R"({"directory":"Picture"})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.json, json_string("unknown directory: Picture"));
}

// The results come from the text alone; none of these paths has to exist. Joining keeps going
// after an absolute part, so "a" and "/b" give "a/b", while resolving starts afresh there, so
// "/x", "y", "/a", "b/../c" give "/a/c". Steps above the root vanish: "/a/./b/../../../c/" has
// three steps up for two names and ends as "/c". In a relative path they stay, as in "../../x".
TEST_F(PathPluginTest, does_path_arithmetic_on_text) {
  struct Case {
    const char* command;
    const char* args;
    std::string json;
  } cases[] = {
      {"join", R"({"paths":["/a/b","c","../d/"]})", json_string("/a/b/d")},
      {"join", R"({"paths":["a","","b//c"]})", json_string("a/b/c")},
      {"join", R"({"paths":["a","/b"]})", json_string("a/b")},
      {"join", R"({"paths":["..","..","x"]})", json_string("../../x")},
      {"join", R"({"paths":[]})", json_string(".")},
      {"normalize", R"({"path":"/a/./b/../../../c/"})", json_string("/c")},
      {"normalize", R"({"path":"a/.."})", json_string(".")},
      {"resolve", R"({"paths":["/x","y","/a","b/../c"]})", json_string("/a/c")},
      {"basename", R"({"path":"/a/b/list.txt"})", json_string("list.txt")},
      {"basename", R"({"path":"/a/b/list.txt","ext":".txt"})", json_string("list")},
      {"basename", R"({"path":"/a/b/"})", json_string("b")},
      {"basename", R"({"path":".txt","ext":".txt"})", json_string(".txt")},
      {"dirname", R"({"path":"/a/b/c.txt"})", json_string("/a/b")},
      {"dirname", R"({"path":"/a"})", json_string("/")},
      {"dirname", R"({"path":"name"})", json_string(".")},
      {"extname", R"({"path":"/a/b.tar.gz"})", json_string("gz")},
      {"is_absolute", R"({"path":"/a"})", "true"},
      {"is_absolute", R"({"path":"a/b"})", "false"},
  };
  for (const Case& c : cases) {
    Reply r = run(*plugin, std::string("plugin:path|") + c.command, c.args);
    EXPECT_TRUE(r.ok) << c.command << " " << c.args << ": " << r.json;
    EXPECT_EQ(r.json, c.json) << c.command << " " << c.args;
  }
  // A leading dot belongs to the name and starts no extension, just as basename above leaves
  // ".txt" whole when asked to strip ".txt". The command then fails instead of answering an empty
  // string.
  Reply no_ext = run(*plugin, "plugin:path|extname", R"({"path":"/a/.bashrc"})");
  EXPECT_FALSE(no_ext.ok);
  EXPECT_EQ(no_ext.json, json_string("path has no extension: /a/.bashrc"));
  Reply missing = run(*plugin, "plugin:path|join", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, json_string("invalid args `paths` for command `plugin:path|join`: command "
                                      "plugin:path|join missing required key paths"));
}

TEST(AppPlugin, reports_the_identity_of_the_package) {
  FakePluginHost host;
  PluginPtr plugin = app_plugin();
  host.init(*plugin);
  EXPECT_EQ(run(*plugin, "plugin:app|version").json, json_string("3.2.0"));
  EXPECT_EQ(run(*plugin, "plugin:app|name").json, json_string("Lumdra"));
  EXPECT_EQ(run(*plugin, "plugin:app|identifier").json, json_string("com.lumdra.app"));
  EXPECT_EQ(run(*plugin, "plugin:app|bundle_type").json, json_string("deb"));
  // This key is still handled: the plugin answers it with a refusal, which run would otherwise
  // report as an unhandled key.
  Reply listener = run(*plugin, "plugin:app|register_listener");
  EXPECT_FALSE(listener.ok);
  EXPECT_EQ(listener.json, json_string("Command plugin:app|register_listener not available"));
}

TEST(EventPlugin, acknowledges_listeners_with_fresh_ids) {
  PluginPtr plugin = event_plugin();
  Reply first = run(*plugin, "plugin:event|listen", R"({"event":"download-progress"})");
  Reply second = run(*plugin, "plugin:event|listen", R"({"event":"download-progress"})");
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_NE(first.json, second.json);
  // The first id is spliced in exactly as the JSON it arrived as, so the test does not depend on
  // its value.
  EXPECT_EQ(run(*plugin, "plugin:event|unlisten", R"({"event":"download-progress","eventId":)" + first.json + "}").json,
            "null");
  // listen cannot do without the event name, nor unlisten without the id, even when the event is
  // given.
  EXPECT_FALSE(run(*plugin, "plugin:event|listen", "{}").ok);
  EXPECT_FALSE(run(*plugin, "plugin:event|unlisten", R"({"event":"x"})").ok);
  EXPECT_EQ(run(*plugin, "plugin:event|emit", R"({"event":"x"})").json,
            json_string("Command plugin:event|emit not available"));
}

TEST(ProcessPlugin, exits_with_the_code_and_leaves_a_restart_unanswered) {
  FakePluginHost host;
  PluginPtr plugin = process_plugin();
  host.init(*plugin);
  // The fake host records the code instead of ending the test process. A call without a code
  // counts as 0, which gives the list 3, 0.
  EXPECT_EQ(run(*plugin, "plugin:process|exit", R"({"code":3})").json, "null");
  EXPECT_EQ(run(*plugin, "plugin:process|exit").json, "null");
  EXPECT_EQ(host.exits, (std::vector<int>{3, 0}));

  auto restart = call_plugin(*plugin, "plugin:process|restart");
  EXPECT_TRUE(restart.handled);
  EXPECT_FALSE(restart.answer->answered);
  EXPECT_EQ(host.restarts, 1);
}

TEST(CorePlugins, are_path_app_and_event) {
  // The order is part of the check, and the process plugin is not among them.
  auto plugins = core_plugins(env_of({}));
  ASSERT_EQ(plugins.size(), 3u);
  EXPECT_EQ(plugins[0]->name(), "path");
  EXPECT_EQ(plugins[1]->name(), "app");
  EXPECT_EQ(plugins[2]->name(), "event");
}

}  // namespace
}  // namespace lumdra::shell::plugins
