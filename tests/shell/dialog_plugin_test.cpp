/*
 * Runs the dialog plugin against scripted dialogs and checks both the JSON answer and what the
 * choice opens up for file writes. The dialog and fs plugins are initialized with one host, and
 * that is how a pick made through the first changes what the second accepts. Each test sets the
 * scripted answer or picks, calls a command, then looks at the kept request or tries a write.
 */
#include "shell/plugins/dialog.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "platform/shown_path.hpp"
#include "platform/support/temp_dir.hpp"
#include "shell/fs_scope.hpp"
#include "shell/plugins/fs.hpp"
#include "shell/support/fake_host.hpp"

namespace fs = std::filesystem;
using lumdra::testing::call_plugin;
using lumdra::testing::env_of;
using lumdra::testing::FakePluginHost;
using lumdra::testing::json_string;
using lumdra::testing::TempDir;

namespace lumdra::shell::plugins {
namespace {

// Answers every dialog at once with what the test set, and keeps the request.
class ScriptedDialogs : public Dialogs {
 public:
  void message(Message request, std::function<void()> done) override {
    last_message = request;
    // done runs before this returns, so the answer is already there when run looks for it right
    // after the call.
    done();
  }
  void ask(Question request, std::function<void(bool)> done) override {
    last_question = request;
    done(answer);
  }
  void pick(Pick request, std::function<void(std::vector<std::string>)> done) override {
    last_pick = request;
    done(picks);
  }

  // What the next dialogs answer. Empty picks play the user cancelling.
  bool answer = false;
  std::vector<std::string> picks;
  Message last_message;
  Question last_question;
  Pick last_pick;
};

// HOME and the picked folder are siblings, so nothing under picked() is writable until a pick
// admits it.
class DialogPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp.path() / "home");
    fs::create_directories(picked() / "sub");
    host.dialogs_override = &dialogs;
    files = fs_plugin(scope, env_of({{"HOME", (tmp.path() / "home").string()}}));
    host.init(*files);
    host.init(*dialog);
  }

  fs::path picked() const { return tmp.path() / "elsewhere"; }

  lumdra::testing::Answer run(Plugin& plugin, const std::string& key, const Json& args) {
    auto outcome = call_plugin(plugin, key, args.dump());
    EXPECT_TRUE(outcome.handled) << key;
    EXPECT_TRUE(outcome.answer->answered) << key;
    return *outcome.answer;
  }

  // Used as a probe: whether the write succeeds tells whether the scope admits the path.
  lumdra::testing::Answer write(const fs::path& path) {
    return run(*files, "plugin:fs|write_text_file", {{"path", path.string()}, {"contents", "x"}});
  }

  TempDir tmp;
  FakePluginHost host;
  ScriptedDialogs dialogs;
  std::shared_ptr<FsScope> scope = std::make_shared<FsScope>();
  PluginPtr files;
  PluginPtr dialog = dialog_plugin();
};

TEST_F(DialogPluginTest, QuestionsAndMessagesAnswerWithTheUsersChoice) {
  dialogs.answer = true;
  // confirm and ask both arrive as a Question and pass the boolean on as JSON; a message has no
  // choice to report and answers null.
  auto yes = run(*dialog, "plugin:dialog|confirm", {{"message", "删除？"}, {"title", "Lumdra"}});
  EXPECT_EQ(yes.json, "true");
  EXPECT_EQ(dialogs.last_question.message, "删除？");
  dialogs.answer = false;
  EXPECT_EQ(run(*dialog, "plugin:dialog|ask", {{"message", "?"}, {"okLabel", "好"}}).json, "false");
  EXPECT_EQ(dialogs.last_question.ok_label, "好");
  auto shown = run(*dialog, "plugin:dialog|message", {{"message", "完成"}, {"kind", "warning"}});
  EXPECT_EQ(shown.json, "null");
  EXPECT_EQ(dialogs.last_message.kind, "warning");
}

TEST_F(DialogPluginTest, APickedFolderAdmitsItsChildrenButNotDeeper) {
  EXPECT_FALSE(write(picked() / "a.txt").ok) << "outside every scope before the pick";

  dialogs.picks = {picked().string()};
  auto chosen = run(*dialog, "plugin:dialog|open", {{"directory", true}});
  // Without "multiple" a single pick comes back as a plain string, not as a list of one.
  EXPECT_EQ(chosen.json, json_string(picked().string()));
  EXPECT_EQ(dialogs.last_pick.mode, Dialogs::Pick::Mode::open_directory);

  EXPECT_TRUE(write(picked() / "a.txt").ok);
  // The sub folder exists since SetUp, so this refusal comes from the scope and not from a missing
  // parent.
  auto deeper = write(picked() / "sub" / "b.txt");
  EXPECT_FALSE(deeper.ok);
  EXPECT_EQ(deeper.json, json_string("forbidden path: " + (picked() / "sub" / "b.txt").string()));
}

TEST_F(DialogPluginTest, ASaveTargetIsWritableAtOnceAndCancelAnswersNull) {
  // Two levels below picked(), where a folder pick would not reach: the save admits this very
  // file.
  const fs::path target = picked() / "sub" / "export.csv";
  dialogs.picks = {target.string()};
  EXPECT_EQ(run(*dialog, "plugin:dialog|save", {{"defaultPath", target.string()}}).json, json_string(target.string()));
  EXPECT_TRUE(write(target).ok);

  dialogs.picks = {};
  // Cancelling gives null even when several picks were allowed, not an empty list.
  EXPECT_EQ(run(*dialog, "plugin:dialog|open", {{"multiple", true}}).json, "null");
}

// A picked name that is not UTF-8 comes back marked as a listing shows it,
// so it names that folder and no sibling whose name is its lossy form.
TEST_F(DialogPluginTest, PickedNamesThatAreNotUtf8ComeBackMarked) {
  const std::string gbk = (picked() / "\xd6\xd0\xce\xc4").string();  // 中文 in GBK
  const std::string bad = (picked() / "up\xff").string();
  fs::create_directories(gbk);
  fs::create_directories(bad);
  fs::create_directories(picked() / "up\xef\xbf\xbd");  // the lossy form of the name above
  dialogs.picks = {gbk, bad};
  auto chosen = run(*dialog, "plugin:dialog|open", {{"directory", true}, {"multiple", true}});
  ASSERT_TRUE(chosen.ok) << chosen.json;
  const Json paths = Json::parse(chosen.json);
  ASSERT_EQ(paths.size(), 2u);
  // Each byte that is not UTF-8 becomes U+FFFD followed by its hex value in brackets, so the four
  // bytes d6 d0 ce c4 give four marks. The bare U+FFFD of the sibling folder carries no brackets
  // and stays distinct.
  EXPECT_EQ(paths[0].get<std::string>(), picked().string() + "/\ufffd[d6]\ufffd[d0]\ufffd[ce]\ufffd[c4]");
  EXPECT_EQ(paths[1].get<std::string>(), picked().string() + "/up\ufffd[ff]");
  // The marked form must lead back to the exact bytes on disk, or later calls with the answered
  // path would miss the folder.
  EXPECT_EQ(platform::shown_path_target(paths[0].get<std::string>()), gbk);
  EXPECT_EQ(platform::shown_path_target(paths[1].get<std::string>()), bad);
}

TEST_F(DialogPluginTest, ManyPicksComeBackAsAList) {
  dialogs.picks = {(picked() / "1.txt").string(), (picked() / "2.txt").string()};
  auto chosen = run(*dialog, "plugin:dialog|open",
                    {{"multiple", true}, {"filters", {{{"name", "文本"}, {"extensions", {"txt"}}}}}});
  EXPECT_EQ(Json::parse(chosen.json).size(), 2u);
  ASSERT_EQ(dialogs.last_pick.filters.size(), 1u);
  EXPECT_EQ(dialogs.last_pick.filters[0].extensions, std::vector<std::string>{"txt"});
  // Files picked together are admitted as well, not only the first one.
  EXPECT_TRUE(write(picked() / "2.txt").ok);
}

}  // namespace
}  // namespace lumdra::shell::plugins
