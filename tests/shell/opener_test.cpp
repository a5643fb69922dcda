/*
 * Checks that the opener plugin passes a URL or path to its Launcher only after the matching rule
 * accepts it. Calls go in as JSON through call_plugin, and the tests compare both the answer and
 * what a recording launcher was told to do. URLs are judged by scheme patterns, paths by an
 * FsScope that is either handed to the plugin or found through the host. A plugin is initialised
 * on its host before it is called. The last test runs the plugin's page script under Node to see
 * which link clicks it takes over.
 */
#include "shell/plugins/opener.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "shell/permissions.hpp"
#include "platform/support/temp_dir.hpp"
#include "shell/page_scripts.hpp"
#include "shell/plugins/fs.hpp"
#include "shell/support/fake_host.hpp"

namespace fs = std::filesystem;
using lumdra::testing::call_plugin;
using lumdra::testing::FakePluginHost;
using lumdra::testing::json_string;
using lumdra::testing::TempDir;

namespace lumdra::shell::plugins {
namespace {

// Stands in for the desktop launcher: it notes each request and reports success, so nothing opens
// on the machine running the tests. The verb in front of the target lets one list show both kind
// and order.
class RecordingLauncher : public Launcher {
 public:
  Result<void> open(const std::string& target) override {
    launched.push_back("open " + target);
    return ok();
  }
  Result<void> reveal(const std::string& path) override {
    launched.push_back("reveal " + path);
    return ok();
  }
  std::vector<std::string> launched;
};

class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Scope and launcher are shared with the plugin, so a test can widen the scope later and the
    // plugin's next call sees it.
    plugin = opener_plugin(scope, launcher);
    host.init(*plugin);
  }

  FakePluginHost host;
  std::shared_ptr<FsScope> scope = std::make_shared<FsScope>();
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
  // Declared last so that it is destroyed first, while the host it was initialised on still
  // exists.
  PluginPtr plugin;
};

TEST_F(OpenerTest, opens_only_addresses_of_the_four_url_patterns) {
  const std::pair<std::string, bool> cases[] = {
      {"https://pan.example.com/s/1abc?pwd=x#y", true},
      {"http://example.com", true},
      {"HTTPS://Example.com/Path", true},
      {"Http://example.com", true},
      {"mailto:team@example.com", true},
      {"tel:+86-10-1234", true},
      {"file:///etc/passwd", false},
      {"ftp://example.com/f", false},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {"data:text/html,<b>x</b>", false},
      {"https:example.com", false},
      {"httpsx://example.com", false},
      {" https://example.com", false},
      {"https://example.com/\nx", false},
      {"example.com", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    // Without this, a launch from an earlier row would still be listed and the checks below would
    // fail.
    launcher->launched.clear();
    // json_string does the escaping, which the row containing a newline needs to remain valid
    // JSON.
    auto outcome = call_plugin(*plugin, "plugin:opener|open_url", "{\"url\":" + json_string(url) + "}");
    ASSERT_TRUE(outcome.handled);
    // The reply must already be there when call_plugin returns, since the answer is read straight
    // away.
    ASSERT_TRUE(outcome.answer->answered) << url;
    if (allowed) {
      EXPECT_TRUE(outcome.answer->ok) << url << ": " << outcome.answer->json;
      EXPECT_EQ(outcome.answer->json, "null");
      EXPECT_EQ(launcher->launched, std::vector<std::string>{"open " + url});
    } else {
      EXPECT_FALSE(outcome.answer->ok) << url;
      EXPECT_EQ(outcome.answer->json, json_string("Not allowed to open url " + url));
      EXPECT_TRUE(launcher->launched.empty()) << url;
    }
  }
}

TEST_F(OpenerTest, refuses_a_call_that_names_a_program) {
  auto outcome =
      call_plugin(*plugin, "plugin:opener|open_url", R"({"url":"https://example.com","with":"firefox"})");
  // The URL alone would be accepted, so the "with" field is what causes the refusal, and the
  // message names both.
  ASSERT_TRUE(outcome.answer->answered);
  EXPECT_FALSE(outcome.answer->ok);
  EXPECT_EQ(outcome.answer->json, json_string("Not allowed to open url https://example.com with firefox"));
  EXPECT_TRUE(launcher->launched.empty());
}

TEST_F(OpenerTest, opens_and_reveals_only_paths_the_fs_scope_admits) {
  TempDir tmp;
  const fs::path saved = tmp / "exports" / "list.txt";
  const std::string folder = (tmp / "exports").string();

  // Nothing has been allowed yet, so the scope refuses the folder; the identical call succeeds
  // once it is widened below.
  auto refused = call_plugin(*plugin, "plugin:opener|open_path", "{\"path\":" + json_string(folder) + "}");
  ASSERT_TRUE(refused.answer->answered);
  EXPECT_FALSE(refused.answer->ok);
  EXPECT_EQ(refused.answer->json, json_string("Not allowed to open path " + folder));
  auto hidden = call_plugin(*plugin, "plugin:opener|reveal_item_in_dir",
                            "{\"path\":" + json_string(saved.string()) + "}");
  // Revealing answers with the same "open path" wording as opening.
  EXPECT_EQ(hidden.answer->json, json_string("Not allowed to open path " + saved.string()));
  EXPECT_TRUE(launcher->launched.empty());

  scope->allow_directory(tmp / "exports");
  auto opened = call_plugin(*plugin, "plugin:opener|open_path", "{\"path\":" + json_string(folder) + "}");
  EXPECT_TRUE(opened.answer->ok) << opened.answer->json;
  auto revealed = call_plugin(*plugin, "plugin:opener|reveal_item_in_dir",
                              "{\"path\":" + json_string(saved.string()) + "}");
  EXPECT_TRUE(revealed.answer->ok) << revealed.answer->json;
  // The launcher gets the resolved path, not the text of the call. weakly_canonical is needed
  // because the exports folder was never created, and canonical would fail on it.
  const std::string canonical_folder = fs::weakly_canonical(tmp / "exports").string();
  EXPECT_EQ(launcher->launched, (std::vector<std::string>{"open " + canonical_folder,
                                                          "reveal " + canonical_folder + "/list.txt"}));
}

TEST(OpenerWithoutScope, judges_paths_by_the_scope_the_fs_plugin_attached_to_the_host) {
  TempDir tmp;
  FakePluginHost host;
  auto launcher = std::make_shared<RecordingLauncher>();
  // With no scope of its own, the opener looks one up on the host at each call. The same call is
  // therefore refused, accepted and refused again as the fs plugin comes and goes.
  PluginPtr opener = opener_plugin(nullptr, launcher);
  host.init(*opener);
  const std::string file = (tmp / "home" / "a.txt").string();
  const std::string args = "{\"path\":" + json_string(file) + "}";
  EXPECT_EQ(call_plugin(*opener, "plugin:opener|open_path", args).answer->json,
            json_string("Not allowed to open path " + file));

  // The FsScope is passed as a temporary, so the test keeps no owner of it. A copy held here could
  // keep the scope alive past the reset below and change the last result.
  PluginPtr fs = fs_plugin(std::make_shared<FsScope>(), lumdra::testing::env_of({{"HOME", (tmp / "home").string()}}));
  host.init(*fs);
  auto opened = call_plugin(*opener, "plugin:opener|open_path", args);
  EXPECT_TRUE(opened.answer->ok) << opened.answer->json;
  // One entry for two calls: the earlier refusal launched nothing.
  EXPECT_EQ(launcher->launched.size(), 1u);

  fs.reset();  // the scope goes with its plugin
  EXPECT_FALSE(call_plugin(*opener, "plugin:opener|open_path", args).answer->ok);
}

TEST_F(OpenerTest, carries_the_link_opener_page_script) {
  EXPECT_EQ(plugin->page_script(), std::string(opener_page_script()));
  // The comparison above would also hold if both scripts were empty.
  EXPECT_FALSE(plugin->page_script().empty());
}

TEST(UrlPattern, compares_the_scheme_without_case) {
  EXPECT_TRUE(url_pattern_matches("https://*", "hTTpS://x"));
  EXPECT_TRUE(url_pattern_matches("https://example.com/*", "https://example.com/a"));
  // The pattern's colon is part of what must match, so a bare "mailto" fails. In the next case the
  // extra leading "1" fails it.
  EXPECT_FALSE(url_pattern_matches("mailto:*", "mailto"));
  EXPECT_FALSE(url_pattern_matches("tel:*", "1tel:123"));
}


// The page script in a DOM of the UI's test tool (happy-dom, run by node):
// a click the page's own link handler prevented stays with the page.
TEST(OpenerPageScript, LeavesClicksWhoseDefaultThePagePreventedToThePage) {
  TempDir dir;
  const fs::path script = dir.path() / "opener.js";
  const fs::path runner = dir.path() / "run.cjs";
  // Each unnamed stream is destroyed at the end of its statement, which flushes and closes the
  // file before node reads it.
  std::ofstream(script) << opener_page_script();
  std::ofstream(runner) << R"JS(const { Window } = require(process.argv[2] + '/ui/node_modules/happy-dom');
const fs = require('fs');
const code = fs.readFileSync(process.argv[3], 'utf8');
const window = new Window({ url: 'lumdra://localhost/' });
const calls = [];
window.__LUMDRA_IPC__ = { invoke: (cmd, args) => { calls.push([cmd, args.url]); return Promise.resolve(null); } };
window.eval(code);
const doc = window.document;
doc.body.innerHTML = '<a id="plain" target="_blank" href="https://a.example/">a</a><a id="handled" target="_blank" href="https://b.example/"><span id="inner">b</span></a>';
doc.getElementById('handled').addEventListener('click', (e) => e.preventDefault());
doc.getElementById('plain').click();
doc.getElementById('inner').click();
console.log(JSON.stringify(calls));
)JS";
  // LUMDRA_SOURCE_DIR must be a string literal, as it is joined to its neighbours at compile time.
  // The runner sees it as argv[2], where it finds happy-dom, and the page script as argv[3].
  const std::string command = "node " + runner.string() + " " LUMDRA_SOURCE_DIR " " + script.string();
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[1024];
  // Reads until the pipe ends, however many buffers that takes. The length is passed along because
  // fread does not terminate the buffer.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  // pclose waits for node and returns its status, so a script that throws fails here, before the
  // output is compared.
  ASSERT_EQ(::pclose(p), 0) << out;
  // Only the plain link reaches invoke. The click on the inner span bubbles to the second link,
  // whose listener prevents the default, so the script leaves it alone.
  EXPECT_EQ(out, "[[\"plugin:opener|open_url\",\"https://a.example/\"]]\n");
}

}  // namespace
}  // namespace lumdra::shell::plugins
