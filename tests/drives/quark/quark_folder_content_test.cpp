// The own-drive reads of the promotion page against the Quark drive's fake:
// the archive preview and its command, and the folder command, once through
// lumdra-cmd and the real command table.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drives/quark/quark_folder_content.hpp"
#include "drives/quark/quark_share_reader.hpp"
#include "promotion/content/quark_fake_fixture.hpp"
#include "promotion/records.hpp"

namespace lumdra::drives {
namespace {

using promotion::listing_to_json_string;
using Strings = std::vector<std::string>;

Json file(const std::string& name, int size = 1) { return {{"name", name}, {"size", size}}; }
// `children` is taken by value and moved into the result, so nested calls pass their arrays along
// without a copy.
Json folder(const std::string& name, Json children) { return {{"name", name}, {"children", std::move(children)}}; }

// Gives each test a registered user, that user's cookie and the fid of an archive stored in the
// drive.
class ArchivePreview : public promotion::content::testing::QuarkFake {
 protected:
  // An archive in the user's own drive; answers its fid.
  std::string own_archive() {
    // The fake numbers members depth first, nested ones included: a.txt is archive_1, docs
    // archive_2, in.txt archive_3 and b.bin archive_4. The preview lists the top level alone, so
    // its ids jump from 2 to 4.
    const Json members = Json::array({file("a.txt", 10), folder("docs", Json::array({file("in.txt")})), file("b.bin", 7)});
    const Json items = Json::array({{{"name", "pack.rar"}, {"size", 99}, {"archive", members}}});
    // The fids come back in the order of the items sent, and only one item was sent.
    return control({{"op", "addNodes"}, {"pus", "arch-user"}, {"items", items}})["fids"][0].get<std::string>();
  }
  // The order matters: the base starts the fake, the user must exist before nodes are added under
  // its name, and clear() comes last so that sent() holds only what the test itself causes.
  void SetUp() override {
    QuarkFake::SetUp();
    cookie_ = add_user("arch-user");
    fid_ = own_archive();
    clear();
  }
  std::string cookie_;
  std::string fid_;
};

// The preview takes a rights check, a system path call and the tree request, in that order.
// Method, query, header order and raw body are pinned for each of them.
TEST_F(ArchivePreview, SendsThreeRequestsInOrderWithTheCookie) {
  const auto members = get_archive_preview(env_, fid_, cookie_);
  ASSERT_TRUE(members.ok()) << members.error();
  EXPECT_EQ(listing_to_json_string(*members),
            R"([{"file_name":"a.txt","size":10,"dir":false,"fid":"archive_1"},)"
            R"({"file_name":"docs","size":0,"dir":true,"fid":"archive_2"},)"
            R"({"file_name":"b.bin","size":7,"dir":false,"fid":"archive_4"}])");

  const auto requests = sent();
  // The loop below indexes three entries, so a different count has to stop the test here.
  ASSERT_EQ(requests.size(), 3u);
  const std::string agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
  const struct {
    std::string method;
    std::string path;
    std::string query;
    Strings headers;
    std::string body;
  } expected[] = {
      {"GET", "/1/clouddrive/archive/right_times", "pr=ucpro&fr=pc&uc_param_str=&fid=" + fid_,
       {"Cookie", "User-Agent"}, ""},
      {"POST", "/1/clouddrive/file/system_path", "pr=ucpro&fr=pc&uc_param_str=",
       {"Cookie", "User-Agent", "Content-Type"}, R"({"init":true,"scene":"unarchive"})"},
      {"POST", "/1/clouddrive/archive/preview_tree", "pr=ucpro&fr=pc&uc_param_str=",
       {"Cookie", "User-Agent", "Content-Type"}, R"({"fid":")" + fid_ + R"(","path_no":0})"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(requests[i].host, host_of("quark_api"));
    EXPECT_EQ(requests[i].method, expected[i].method);
    EXPECT_EQ(requests[i].path, expected[i].path);
    EXPECT_EQ(requests[i].raw_query, expected[i].query);
    // Works on a copy, from which a leading Accept is dropped. Accept in any other place, or any
    // other added header, still fails the comparison.
    Strings names = requests[i].header_names;
    if (!names.empty() && names.front() == "Accept") names.erase(names.begin());  // the client's own "*/*"
    EXPECT_EQ(names, expected[i].headers);
    EXPECT_EQ(requests[i].header("cookie"), cookie_);
    EXPECT_EQ(requests[i].header("user-agent"), agent);
    EXPECT_EQ(requests[i].raw_body, expected[i].body);
  }
  EXPECT_EQ(requests[1].header("content-type"), "application/json");
}

// One reply of the sequence is replaced per row. A bad rights reply ends the call after one
// request, while the system path reply has no say: code 500 there still gives the full list. Field
// checks are strict: missing or repeated fields are errors, 2147483648 is one above the largest
// i32, and -1 or 1.5 is no u64. An object may also come as an array of its fields in order, and
// null or absent data means no members.
TEST_F(ArchivePreview, RepliesAreReadStrictly) {
  const std::string rights = "/1/clouddrive/archive/right_times";
  const std::string system_path = "/1/clouddrive/file/system_path";
  const std::string tree = "/1/clouddrive/archive/preview_tree";
  const struct {
    std::string path;
    std::string reply;
    // For errors this is only the beginning of the text, since a parser's wording may follow it.
    std::string outcome;  // the error, or the member names joined by ","
    std::size_t requests;
  } cases[] = {
      {rights, R"({"code":0,"message":"ok"})", "a.txt,docs,b.bin", 3},
      {rights, R"({"code":0})", "解析权限检查响应失败: missing field `message`", 1},
      {rights, R"({"code":1,"message":"没有权限"})", "解压权限检查失败: 没有权限", 1},
      {rights, R"({"code":0,"code":0,"message":""})", "解析权限检查响应失败: duplicate field `code`", 1},
      {rights, R"({"code":2147483648,"message":""})", "解析权限检查响应失败: invalid value: integer `2147483648`, expected i32", 1},
      {rights, "<html>", "解析权限检查响应失败: ", 1},
      {system_path, R"({"code":500,"message":"broken"})", "a.txt,docs,b.bin", 3},
      {tree, R"({"code":0,"message":"","data":null})", "", 3},
      {tree, R"({"code":0,"message":""})", "", 3},
      {tree, R"({"code":7,"message":"太大","data":null})", "预览压缩文件失败: 太大", 3},
      {tree, R"([0,"",{"file_list":[["x",1,false,"/x",3,0]]}])", "x", 3},
      {tree, R"({"code":0,"message":"","data":{"file_list":[{"file_name":"x","size":-1,"is_folder":false,"path":"/x","path_no":3,"updated_at":0}]}})",
       "解析预览响应失败: invalid value: integer `-1`, expected u64", 3},
      {tree, R"({"code":0,"message":"","data":{"file_list":[{"file_name":"x","size":1,"is_folder":false,"path":"/x","path_no":3}]}})",
       "解析预览响应失败: missing field `updated_at`", 3},
      {tree, R"({"code":0,"message":"","data":{"file_list":[{"file_name":"x","file_name":"y","size":1,"is_folder":false,"path":"/x","path_no":3,"updated_at":0}]}})",
       "解析预览响应失败: duplicate field `file_name`", 3},
      {tree, R"({"code":0,"message":"","data":{"file_list":[{"file_name":"x","size":1.5,"is_folder":false,"path":"/x","path_no":3,"updated_at":0}]}})",
       "解析预览响应失败: invalid type: floating point `1.5`, expected u64", 3},
      {tree, R"({"code":0,"message":"","data":{}})", "解析预览响应失败: missing field `file_list`", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // Keeps the request count below to this row alone.
    clear();
    fail_next_raw(c.path, c.reply);
    const auto members = get_archive_preview(env_, fid_, cookie_);
    std::string outcome;
    if (members.ok()) {
      for (const auto& m : *members) outcome += (outcome.empty() ? "" : ",") + m.name;
      EXPECT_EQ(outcome, c.outcome);
    } else {
      // Any text starts with an empty one, so a row that expects an empty listing would accept any
      // error without the second condition.
      EXPECT_TRUE(members.error().starts_with(c.outcome) && !c.outcome.empty()) << members.error();
    }
    EXPECT_EQ(sent().size(), c.requests);
  }
}

// The command turns the members into JSON entries and passes the preview's error text on
// unchanged.
TEST_F(ArchivePreview, ExtractCommandAnswersTheEntriesOrThePreviewsText) {
  const auto reply = quark_archive_content(env_, fid_, cookie_);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->size(), 3u);
  EXPECT_EQ((*reply)[1].dump(), R"({"file_name":"docs","size":0,"dir":true,"fid":"archive_2"})");
  // The planted reply is used up by the next call, so it is set just before it.
  fail_next_raw("/1/clouddrive/archive/right_times", R"({"code":9,"message":"不可预览"})");
  EXPECT_EQ(quark_archive_content(env_, fid_, cookie_).error(), "解压权限检查失败: 不可预览");
}

// Adds no set-up of its own, so each test creates the user and the nodes it needs.
class FolderContent : public promotion::content::testing::QuarkFake {};

// Runs one command through lumdra-cmd with the fake's endpoints file; answers its output.
std::string run_command(const std::string& endpoints, const std::string& name, const Json& args) {
  std::string quoted = args.dump();
  std::string escaped;
  for (const char c : quoted) {
    // Within single quotes the shell has no escape for a quote, so the string is closed, an
    // escaped quote is added and the string is opened again: it's becomes it'\''s.
    if (c == '\'') escaped += "'\\''";
    else escaped += c;
  }
  // Error output is merged into the answer, so a failed command shows its reason in the test's
  // message.
  const std::string command =
      std::string(LUMDRA_BUILD_DIR) + "/lumdra-cmd --endpoints " + endpoints + " " + name + " '" + escaped + "' 2>&1";
  // The deleter closes the pipe and waits for the command on every way out. Its exit status is not
  // looked at; callers judge by the text.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  std::array<char, 4096> buffer{};
  while (const auto n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
  return out;
}

// Runs the whole way through a separate process, then checks from the fake's record that one
// request for page 1 with 100 entries was made.
TEST_F(FolderContent, ListsTheFirstPageOfAnOwnFolderThroughTheCommandTable) {
  const std::string cookie = add_user("folder-user");
  // The file is added before the subfolder, while the listing is expected to put the folder first.
  const Json items = Json::array({folder("影视 资源", Json::array({file("b.mkv", 5), folder("子", Json::array())}))});
  const std::string fid = control({{"op", "addNodes"}, {"pus", "folder-user"}, {"items", items}})["fids"][0];
  // Drops the set-up requests, so the single request counted below is the command's.
  clear();
  // The child process does not share this one's settings, so it is told where the fake is through
  // a file.
  const std::string out = run_command(fake_->endpoints_file(), "get_folder_content", {{"folderFid", fid}, {"cookie", cookie}});
  // The match stops before the fid, which the fake chooses. The opening bracket ties this entry to
  // the first place in the list.
  EXPECT_NE(out.find(R"([{"file_name":"子","size":0,"dir":true,"fid":")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"({"file_name":"b.mkv","size":5,"dir":false,"fid":")"), std::string::npos) << out;

  const auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.host, host_of("quark_api"));
  EXPECT_EQ(r.path, "/1/clouddrive/file/sort");
  EXPECT_EQ(r.raw_query, "pr=ucpro&fr=pc&uc_param_str=&pdir_fid=" + fid + "&_page=1&_size=100");
  // Comparing the whole list pins the order of the headers as well as their presence.
  EXPECT_EQ(r.header_names, (Strings{"Cookie", "User-Agent", "Accept", "Accept-Language", "Content-Type", "Origin", "Referer"}));
  EXPECT_EQ(r.header("cookie"), cookie);
  EXPECT_EQ(r.header("origin"), fake_->address("quark_pan"));
  EXPECT_EQ(r.header("referer"), fake_->address("quark_pan") + "/");
  EXPECT_EQ(r.raw_body, "");
}

// Only the integer 0 counts as success: 0.0 and "0" are refused, with a fixed text when the reply
// has no message. After a success, a missing list or one of the wrong type reads as empty, an
// entry without a fid is left out, and a size given as the string "9" becomes 0.
TEST_F(FolderContent, TheReplysCodeDecides) {
  const std::string sort = "/1/clouddrive/file/sort";
  const struct {
    std::string reply;
    std::string outcome;
  } cases[] = {
      {R"({"code":0,"data":{"list":[]}})", "[]"},
      {R"({"code":0})", "[]"},
      {R"({"code":0,"data":{"list":{}}})", "[]"},
      {R"({"code":0.0})", "获取用户网盘文件夹内容失败: 未知错误"},
      {R"({"code":"0","message":"x"})", "获取用户网盘文件夹内容失败: x"},
      {R"({"code":31001,"message":"require login"})", "获取用户网盘文件夹内容失败: require login"},
      {R"({"code":0,"data":{"list":[{"file_name":"a","size":"9","dir":false,"fid":"1"},{"file_name":"b","size":1,"dir":false}]}})",
       R"([{"file_name":"a","size":0,"dir":false,"fid":"1"}])"},
      {"not json", "解析响应失败: "},
  };
  for (const auto& c : cases) {
    fail_next_raw(sort, c.reply);
    // The cookie is empty here because the planted reply, not the account, decides the outcome.
    const auto listed = quark_folder_content(env_, "0", "");
    const std::string outcome = listed.ok() ? listed->dump() : listed.error();
    // A prefix match, needed for the "not json" row, whose parser text is left open.
    EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.reply << " → " << outcome;
  }
  // An empty cookie is still sent; the drive refuses the guest.
  clear();
  EXPECT_EQ(quark_folder_content(env_, "0", "").error(), "获取用户网盘文件夹内容失败: require login [guest]");
  EXPECT_EQ(sent().at(0).header("cookie"), "");
}

}  // namespace
}  // namespace lumdra::drives
