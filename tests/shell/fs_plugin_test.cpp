/*
 * Runs the fs plugin's commands on a real temporary tree that holds a home folder, which the
 * plugin may use, and an outside folder, which it may not. The tests check the exact JSON answer
 * and then the disk itself, since a refusal is worth little if the file changed anyway. Picks
 * widen the shared scope through the host, and folders the plugin creates below a pick widen it
 * further. The last tests cover decoding and the wording of argument errors.
 */
#include "shell/plugins/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "platform/support/temp_dir.hpp"
#include "shell/plugins/picked_paths.hpp"
#include "shell/support/fake_host.hpp"

namespace fs = std::filesystem;
using lumdra::testing::Answer;
using lumdra::testing::call_plugin;
using lumdra::testing::env_of;
using lumdra::testing::FakePluginHost;
using lumdra::testing::json_string;
using lumdra::testing::read_file;
using lumdra::testing::TempDir;
using lumdra::testing::write_file;

namespace lumdra::shell::plugins {
namespace {

// HOME points into the temporary tree, so the plugin's idea of the profile is home() and outside()
// is a sibling beyond it.
class FsPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home());
    fs::create_directories(outside());
    plugin = fs_plugin(scope, env_of({{"HOME", home().string()}}));
    host.init(*plugin);
  }

  fs::path home() const { return tmp / "home"; }
  fs::path outside() const { return tmp / "outside"; }

  // Calls plugin:fs|<command> with the args object and returns its answer.
  Answer call(const std::string& command, const Json& args) {
    auto outcome = call_plugin(*plugin, "plugin:fs|" + command, args.dump());
    EXPECT_TRUE(outcome.handled) << command;
    EXPECT_TRUE(outcome.answer->answered) << command;
    return *outcome.answer;
  }

  // Commands with nothing to return answer null, hence the default.
  static void expect_ok(const Answer& a, const std::string& json = "null") {
    EXPECT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, json);
  }

  // Compares the whole message as a JSON string, so a refusal for some other reason does not pass
  // as the expected one.
  static void expect_refused(const Answer& a, const std::string& text) {
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, json_string(text));
  }

  // Declared first and so destroyed last: the folder outlives the plugin and the host that work in
  // it.
  TempDir tmp;
  FakePluginHost host;
  std::shared_ptr<FsScope> scope = std::make_shared<FsScope>();
  PluginPtr plugin;
};

TEST_F(FsPluginTest, writes_reads_and_lists_inside_the_profile) {
  const std::string file = (home() / ".cache" / "com.lumdra.app" / "out.txt").string();
  // Neither .cache nor the folder below it exists yet, so this needs the recursive form.
  expect_ok(call("mkdir", {{"path", (home() / ".cache" / "com.lumdra.app").string()}, {"recursive", true}}));
  expect_ok(call("write_text_file", {{"path", file}, {"contents", "第一行\n"}}));
  expect_ok(call("read_text_file", {{"path", file}}), json_string("第一行\n"));
  expect_ok(call("exists", {{"path", file}}), "true");
  // A missing file is a normal answer of false here, not an error.
  expect_ok(call("exists", {{"path", file + ".missing"}}), "false");

  // Binary round trip; no temporary file is left beside the target.
  const std::string bin = (home() / "Documents" / "a.bin").string();
  fs::create_directories(home() / "Documents");
  expect_ok(call("write_file", {{"path", bin}, {"data", "AAH/gA=="}}));
  // The data is base64 for the four bytes 00 01 ff 80. The explicit length is needed because a
  // plain literal would end at the leading zero byte.
  EXPECT_EQ(read_file(bin), std::string("\x00\x01\xff\x80", 4));
  expect_ok(call("read_file", {{"path", bin}}), json_string("AAH/gA=="));
  // The folder must hold one entry, a.bin; a leftover temporary file would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(home() / "Documents"), fs::directory_iterator()), 1);

  fs::create_symlink(bin, home() / "Documents" / "link");
  Answer listed = call("read_dir", {{"path", (home() / "Documents").string()}});
  ASSERT_TRUE(listed.ok) << listed.json;
  Json entries = Json::parse(listed.json);
  // Directory order is unspecified, so the entries are sorted by name before their text is
  // compared. The link must be listed as a link only, although its target is a file.
  std::sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) { return a["name"] < b["name"]; });
  EXPECT_EQ(entries.dump(),
            R"([{"name":"a.bin","isDirectory":false,"isFile":true,"isSymlink":false},)"
            R"({"name":"link","isDirectory":false,"isFile":false,"isSymlink":true}])");
}

TEST_F(FsPluginTest, refuses_paths_outside_before_touching_the_disk) {
  write_file(outside() / "keep.txt", "old");
  const std::string keep = (outside() / "keep.txt").string();
  const std::string fresh = (outside() / "fresh").string();
  // The text starts with the home folder but the dots lead out of it, so a bare prefix check would
  // let it through. The refusal repeats the path as it was given, not its resolved form.
  const std::string escape = (home() / ".." / "outside" / "keep.txt").string();

  expect_refused(call("write_text_file", {{"path", keep}, {"contents", "new"}}), "forbidden path: " + keep);
  expect_refused(call("write_text_file", {{"path", escape}, {"contents", "new"}}), "forbidden path: " + escape);
  expect_refused(call("write_file", {{"path", keep}, {"data", "AA=="}}), "forbidden path: " + keep);
  expect_refused(call("read_text_file", {{"path", keep}}), "forbidden path: " + keep);
  expect_refused(call("exists", {{"path", keep}}), "forbidden path: " + keep);
  expect_refused(call("remove", {{"path", keep}}), "forbidden path: " + keep);
  expect_refused(call("truncate", {{"path", keep}}), "forbidden path: " + keep);
  expect_refused(call("create", {{"path", fresh}}), "forbidden path: " + fresh);
  expect_refused(call("mkdir", {{"path", fresh}, {"recursive", true}}), "forbidden path: " + fresh);
  const std::string inside = (home() / "copy.txt").string();
  // The target lies inside the profile, so it is the source that gets the call refused. Both ends
  // of a copy or rename need checking, or a file could be drawn in from outside.
  expect_refused(call("copy_file", {{"fromPath", keep}, {"toPath", inside}}), "forbidden path: " + keep);
  expect_refused(call("rename", {{"oldPath", keep}, {"newPath", inside}}), "forbidden path: " + keep);

  // A link inside the profile that points outside is no way round.
  fs::create_symlink(outside(), home() / "out");
  const std::string via_link = (home() / "out" / "keep.txt").string();
  expect_refused(call("write_text_file", {{"path", via_link}, {"contents", "new"}}), "forbidden path: " + via_link);
  // The target does not exist yet, so there is no file to resolve to; writing through the link
  // would create planted.txt outside.
  fs::create_symlink(outside() / "planted.txt", home() / "dangling");
  const std::string dangling = (home() / "dangling").string();
  expect_refused(call("write_text_file", {{"path", dangling}, {"contents", "x"}}), "forbidden path: " + dangling);

  // None of the refused calls may have left a trace, neither a changed file nor a new one.
  EXPECT_EQ(read_file(outside() / "keep.txt"), "old");
  EXPECT_FALSE(fs::exists(outside() / "fresh"));
  EXPECT_FALSE(fs::exists(outside() / "planted.txt"));
  EXPECT_FALSE(fs::exists(home() / "copy.txt"));
}

// The dialog plugin reaches the scope through the host it shares with fs.
TEST_F(FsPluginTest, writes_where_a_dialog_pick_widened_the_scope) {
  const fs::path picked = outside() / "picked";
  fs::create_directories(picked / "sub");
  const std::string direct = (picked / "list.txt").string();
  const std::string deeper = (picked / "sub" / "list.txt").string();
  expect_refused(call("write_text_file", {{"path", direct}, {"contents", "a"}}), "forbidden path: " + direct);

  // A folder pick admits its direct children: list.txt passes, sub/list.txt stays refused although
  // sub exists.
  admit_picked_paths(host, {picked.string()}, /*directories=*/true);
  expect_ok(call("write_text_file", {{"path", direct}, {"contents", "a"}}));
  EXPECT_EQ(read_file(direct), "a");
  expect_refused(call("write_text_file", {{"path", deeper}, {"contents", "b"}}), "forbidden path: " + deeper);
  EXPECT_FALSE(fs::exists(deeper));

  const std::string saved = (outside() / "saved.xlsx").string();
  // With directories false the path itself is admitted, as a save target that does not exist yet.
  admit_picked_paths(host, {saved}, /*directories=*/false);
  expect_ok(call("write_file", {{"path", saved}, {"data", "UEsDBA=="}}));
  EXPECT_EQ(read_file(saved), "PK\x03\x04");
}

// A folder the page made in a picked folder is the page's to clear, however
// deep; a folder that was there before stays as narrow as the pick.
TEST_F(FsPluginTest, a_folder_the_page_made_in_a_picked_folder_is_removable_below) {
  const fs::path picked = outside() / "picked";
  fs::create_directories(picked / "users" / "deep");
  write_file(picked / "users" / "deep" / "mine.txt", "the user's");
  admit_picked_paths(host, {picked.string()}, /*directories=*/true);

  // A direct child of the pick, so the pick alone allows this mkdir. Having been created by it,
  // the folder then opens up below.
  const fs::path work = picked / "work_1700000000000";
  expect_ok(call("mkdir", {{"path", work.string()}}));
  const fs::path copy = work / "1" / "a.txt";
  fs::create_directories(copy.parent_path());  // as the downloads put it there
  write_file(copy, "temporary");
  // work/1 is two levels below the pick and would be refused without the widening from the mkdir
  // above.
  expect_ok(call("remove", {{"path", (work / "1").string()}, {"recursive", true}}));
  EXPECT_FALSE(fs::exists(work / "1"));
  expect_ok(call("mkdir", {{"path", (work / "2" / "x").string()}, {"recursive", true}}));
  expect_ok(call("remove", {{"path", work.string()}, {"recursive", true}}));
  EXPECT_FALSE(fs::exists(work));

  // An existing folder made again widens nothing.
  expect_ok(call("mkdir", {{"path", (picked / "users").string()}, {"recursive", true}}));
  const std::string theirs = (picked / "users" / "deep").string();
  expect_refused(call("remove", {{"path", theirs}, {"recursive", true}}), "forbidden path: " + theirs);
  // The user's file two levels down must survive, which is the point of not widening on an
  // existing folder.
  EXPECT_EQ(read_file(picked / "users" / "deep" / "mine.txt"), "the user's");
}

TEST_F(FsPluginTest, manages_files_and_folders) {
  const fs::path base = home() / "work";
  expect_ok(call("mkdir", {{"path", (base / "a" / "b").string()}, {"recursive", true}}));
  // Repeating the recursive form is no error; the plain form below reports the existing folder.
  expect_ok(call("mkdir", {{"path", (base / "a" / "b").string()}, {"recursive", true}}));
  Answer again = call("mkdir", {{"path", (base / "a").string()}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.json, json_string("failed to create folder " + (base / "a").string() + ": File exists (os error 17)"));

  expect_ok(call("create", {{"path", (base / "f.txt").string()}}));
  EXPECT_EQ(fs::file_size(base / "f.txt"), 0u);
  write_file(base / "f.txt", "0123456789");
  // Keeps the first 4 of the 10 bytes, so "0123456789" becomes "0123".
  expect_ok(call("truncate", {{"path", (base / "f.txt").string()}, {"len", 4}}));
  EXPECT_EQ(read_file(base / "f.txt"), "0123");
  expect_ok(call("copy_file", {{"fromPath", (base / "f.txt").string()}, {"toPath", (base / "g.txt").string()}}));
  EXPECT_EQ(read_file(base / "g.txt"), "0123");
  expect_ok(call("rename", {{"oldPath", (base / "g.txt").string()}, {"newPath", (base / "a" / "h.txt").string()}}));
  EXPECT_EQ(read_file(base / "a" / "h.txt"), "0123");

  // The folder still holds h.txt, so without recursive the call must fail and leave the content
  // alone.
  Answer not_empty = call("remove", {{"path", (base / "a").string()}});
  EXPECT_FALSE(not_empty.ok);
  EXPECT_TRUE(fs::exists(base / "a" / "h.txt"));
  expect_ok(call("remove", {{"path", (base / "a").string()}, {"recursive", true}}));
  EXPECT_FALSE(fs::exists(base / "a"));

  // Removing a link removes the link, not what it points at.
  fs::create_symlink(base / "f.txt", base / "f-link");
  expect_ok(call("remove", {{"path", (base / "f-link").string()}}));
  EXPECT_TRUE(fs::exists(base / "f.txt"));
  EXPECT_FALSE(fs::is_symlink(base / "f-link"));

  Answer missing = call("read_text_file", {{"path", (base / "none.txt").string()}});
  EXPECT_EQ(missing.json, json_string("failed to read " + (base / "none.txt").string() +
                                      ": No such file or directory (os error 2)"));
}

TEST_F(FsPluginTest, reads_text_as_the_page_decoder_would) {
  write_file(home() / "bom.txt", "\xEF\xBB\xBFhi \xff!");
  // The leading byte order mark is dropped, and the stray byte ff becomes U+FFFD, written here as
  // EF BF BD, instead of failing the read.
  expect_ok(call("read_text_file", {{"path", (home() / "bom.txt").string()}}), json_string("hi \xEF\xBF\xBD!"));
}

TEST_F(FsPluginTest, answers_bad_arguments_and_unoffered_commands) {
  expect_refused(call("write_text_file", {{"path", (home() / "x").string()}}),
                 "invalid args `contents` for command `plugin:fs|write_text_file`: command plugin:fs|write_text_file "
                 "missing required key contents");
  // The data is not base64; it has to be rejected before the target is created.
  Answer bad_data = call("write_file", {{"path", (home() / "x").string()}, {"data", "***"}});
  EXPECT_FALSE(bad_data.ok);
  EXPECT_FALSE(fs::exists(home() / "x"));
  // These names are known to the plugin and get a refusal as their answer, while stat below is not
  // handled at all.
  for (const char* name : {"open", "ftruncate", "write", "read_text_file_lines", "read_text_file_lines_next"}) {
    expect_refused(call(name, Json::object()), std::string("Command plugin:fs|") + name + " not available");
  }
  EXPECT_FALSE(call_plugin(*plugin, "plugin:fs|stat", "{}").handled);
}

TEST_F(FsPluginTest, names_a_member_whose_text_is_invalid_rather_than_missing) {
  const std::string file = (home() / "x.txt").string();
  // The arguments are raw text because Json::dump throws on strings that are not valid UTF-8. The
  // cases are a lone high surrogate escape, a real byte ff, and a lone low surrogate. Raw literals
  // keep the backslash for the JSON parser; the second case uses an ordinary literal so that the
  // byte itself is in the text.
  const struct {
    const char* command;
    std::string args;
    const char* key;
  } cases[] = {
      {"read_text_file", R"({"path":"\ud800"})", "path"},
      {"exists", "{\"path\":\"bad\xff\"}", "path"},
      {"write_text_file", R"({"path":")" + file + R"(","contents":"a\udc00b"})", "contents"},
  };
  for (const auto& c : cases) {
    auto outcome = call_plugin(*plugin, std::string("plugin:fs|") + c.command, c.args);
    ASSERT_TRUE(outcome.handled) << c.command;
    expect_refused(*outcome.answer, std::string("invalid args `") + c.key + "` for command `plugin:fs|" + c.command +
                                        "`: invalid JSON");
  }
  // The path of the third case was fine, so only the early rejection keeps the file from being
  // created.
  EXPECT_FALSE(fs::exists(file));
  // The other members of such a call still read: only the bad one is named.
  auto missing = call_plugin(*plugin, "plugin:fs|write_text_file", R"({"contents":"\ud800"})");
  // Here contents is invalid and path is absent: the answer names path as missing and does not
  // blame it for the other member's bad text.
  expect_refused(*missing.answer, "invalid args `path` for command `plugin:fs|write_text_file`: command "
                                  "plugin:fs|write_text_file missing required key path");
}

}  // namespace
}  // namespace lumdra::shell::plugins
