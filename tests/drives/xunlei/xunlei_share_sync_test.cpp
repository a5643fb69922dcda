#include "drives/xunlei/xunlei_share_sync.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "drives/xunlei/xunlei_files.hpp"
#include "drives/xunlei/xunlei_test_support.hpp"

namespace lumdra::drives::xunlei {
namespace {

using testing::json_text;
using testing::XunleiSetup;

std::vector<std::string> names_of(const std::vector<fakes::XunleiItem>& items) {
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.name);
  return names;
}

std::string child_id(const fakes::XunleiFake& fake, const std::string& parent, const std::string& name) {
  for (const auto& item : fake.children(parent)) {
    if (item.name == name) return item.id;
  }
  return "";
}

// A share holding folder A (A/B/x.txt, A/a.txt) and file f.txt, a target folder.
struct SyncSetup {
  XunleiSetup x;
  std::string root = x.fake.add_foreign_share("SY1", "q1");
  std::string a = x.fake.add_folder(root, "A");
  std::string f = x.fake.add_file(root, "f.txt");
  std::string b = x.fake.add_folder(a, "B");
  std::string x_txt = x.fake.add_file(b, "x.txt");
  std::string a_txt = x.fake.add_file(a, "a.txt");
  std::string target = x.fake.add_folder("", "同步");

  Result<SyncShareResult> run(const std::vector<std::string>& known, const std::string& share_parent = "") {
    return sync_share(x.env, x.access_token, x.device_id, "https://pan.example/s/SY1?pwd=q1", "", target, known,
                      share_parent);
  }
};

TEST(XunleiShareSync, FirstRunThenNoUpdate) {
  SyncSetup s;
  auto first = s.run({});
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->sync_type, "incremental");
  EXPECT_EQ(first->new_count, 2u);
  // Recording order: the top level, then depth first (the last pushed folder first).
  EXPECT_EQ(first->all_source_ids, (std::vector<std::string>{s.a, s.f, s.b, s.a_txt, s.x_txt}));
  EXPECT_EQ(names_of(s.x.fake.children(s.target)), (std::vector<std::string>{"A", "f.txt"}));
  const std::string copy_a = child_id(s.x.fake, s.target, "A");
  EXPECT_EQ(names_of(s.x.fake.children(copy_a)), (std::vector<std::string>{"B", "a.txt"}));
  EXPECT_EQ(Json::parse(json_text(*first))["new_files"].dump(), R"([{"id":")" + copy_a + R"(","name":"A"},{"id":")" +
                                             child_id(s.x.fake, s.target, "f.txt") + R"(","name":"f.txt"}])");
  EXPECT_EQ(s.x.fake.requests_to("/drive/v1/share/restore").size(), 2u);  // one restore per item, A whole

  auto again = s.run(first->all_source_ids);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(json_text(*again), R"({"success":true,"message":null,"sync_type":"no_update","new_count":0,)"
                               R"("all_source_ids":)" + json_text(first->all_source_ids) + R"(,"new_files":[]})");
  EXPECT_EQ(s.x.fake.requests_to("/drive/v1/share/restore").size(), 2u);
}

TEST(XunleiShareSync, NewFilesInAFolderTheUserRemovedRecreateItOnce) {
  SyncSetup s;
  auto first = s.run({});
  ASSERT_TRUE(first.ok()) << first.error();
  const std::string copy_a = child_id(s.x.fake, s.target, "A");
  ASSERT_TRUE(trash(s.x.env, s.x.access_token, s.x.device_id, child_id(s.x.fake, copy_a, "B")).ok());
  s.x.fake.add_file(s.b, "y.txt");
  s.x.fake.add_file(s.b, "z.txt");
  const auto listings_before = s.x.fake.requests_to("/drive/v1/files").size();

  auto second = s.run(first->all_source_ids);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->sync_type, "incremental");
  EXPECT_EQ(second->new_count, 2u);
  const std::string new_b = child_id(s.x.fake, copy_a, "B");
  EXPECT_EQ(names_of(s.x.fake.children(new_b)), (std::vector<std::string>{"y.txt", "z.txt"}));
  // Target and A listed for folders, B made once; each file a name check and
  // a look afterwards; z.txt finds B in the cache.
  std::size_t gets = 0, posts = 0;
  const auto files_requests = s.x.fake.requests_to("/drive/v1/files");
  for (std::size_t i = listings_before; i < files_requests.size(); ++i) {
    (files_requests[i].method == "GET" ? gets : posts)++;
  }
  EXPECT_EQ(gets, 6u);
  EXPECT_EQ(posts, 1u);
}

TEST(XunleiShareSync, ANewFolderInsideANewFolderIsSavedWithIt) {
  SyncSetup s;
  auto first = s.run({});
  ASSERT_TRUE(first.ok()) << first.error();
  const std::string m = s.x.fake.add_folder(s.root, "M");
  const std::string n = s.x.fake.add_folder(m, "N");
  const std::string deep = s.x.fake.add_file(n, "deep.txt");

  auto second = s.run(first->all_source_ids);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->new_count, 1u);
  ASSERT_EQ(second->new_files.size(), 1u);
  EXPECT_EQ(second->new_files[0].name, "M");
  EXPECT_EQ(second->all_source_ids.size(), first->all_source_ids.size() + 3);
  EXPECT_NE(std::find(second->all_source_ids.begin(), second->all_source_ids.end(), deep), second->all_source_ids.end());
  const std::string copy_m = child_id(s.x.fake, s.target, "M");
  EXPECT_EQ(names_of(s.x.fake.children(child_id(s.x.fake, copy_m, "N"))), std::vector<std::string>{"deep.txt"});
  EXPECT_EQ(s.x.fake.requests_to("/drive/v1/share/restore").size(), 3u);
}

TEST(XunleiShareSync, StartFolderAndNameChecks) {
  XunleiSetup x;
  const std::string root = x.fake.add_foreign_share("SY2");
  const std::string only = x.fake.add_folder(root, "Only");
  const std::string inner = x.fake.add_file(only, "in.txt");
  const std::string sub = x.fake.add_folder(only, "Sub");
  const std::string leaf = x.fake.add_file(sub, "leaf.txt");
  const std::string target = x.fake.add_folder("", "t");

  // A share of one folder syncs that folder's content, the folder itself not recorded.
  auto whole = sync_share(x.env, x.access_token, x.device_id, "SY2", "", target, {}, "");
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->all_source_ids, (std::vector<std::string>{inner, sub, leaf}));
  EXPECT_EQ(names_of(x.fake.children(target)), (std::vector<std::string>{"in.txt", "Sub"}));

  // A start folder of the caller's choice; names already there are not saved again.
  const std::string other = x.fake.add_folder("", "o");
  x.fake.add_file(other, "leaf.txt");
  auto picked = sync_share(x.env, x.access_token, x.device_id, "SY2", "", other, {}, sub);
  ASSERT_TRUE(picked.ok()) << picked.error();
  EXPECT_EQ(json_text(*picked), R"({"success":true,"message":null,"sync_type":"no_update","new_count":0,)"
                                R"("all_source_ids":[")" + leaf + R"("],"new_files":[]})");

  // A folder the target already holds is entered, not saved a second time.
  const std::string third = x.fake.add_folder("", "third");
  const std::string mine = x.fake.add_folder(third, "Sub");
  auto entered = sync_share(x.env, x.access_token, x.device_id, "SY2", "", third, {}, "");
  ASSERT_TRUE(entered.ok()) << entered.error();
  EXPECT_EQ(names_of(x.fake.children(third)), (std::vector<std::string>{"Sub", "in.txt"}));
  EXPECT_EQ(names_of(x.fake.children(mine)), std::vector<std::string>{"leaf.txt"});
  EXPECT_EQ(entered->new_count, 2u);

  // Nothing recorded: the share's own reason; no link: nothing sent.
  auto wrong = sync_share(x.env, x.access_token, x.device_id, "NOPE", "", target, {}, "");
  ASSERT_TRUE(wrong.ok());
  EXPECT_EQ(json_text(*wrong), R"({"success":false,"message":"分享不存在","sync_type":"error","new_count":0,)"
                               R"("all_source_ids":[],"new_files":[]})");
  const auto sent = x.fake.requests().size();
  auto invalid = sync_share(x.env, x.access_token, x.device_id, "x/s/", "", target, {}, "");
  ASSERT_TRUE(invalid.ok());
  EXPECT_EQ(*invalid->message, "无效的迅雷分享链接");
  EXPECT_EQ(x.fake.requests().size(), sent);
}

TEST(XunleiShareSync, AFailedRunReportsWhatItHandledAndARetrySavesNothingTwice) {
  SyncSetup s;
  s.x.fake.refuse_restores_after(1);
  auto failed = s.run({});
  ASSERT_TRUE(failed.ok()) << failed.error();
  EXPECT_EQ(failed->sync_type, "error");
  EXPECT_FALSE(failed->success);
  EXPECT_EQ(*failed->message,
            R"(转存失败: {"error":"internal","error_code":13,"error_description":"restore refused"})");
  EXPECT_EQ(failed->new_count, 1u);
  EXPECT_EQ(failed->all_source_ids, (std::vector<std::string>{s.a, s.b, s.a_txt, s.x_txt}));
  ASSERT_EQ(failed->new_files.size(), 1u);
  EXPECT_EQ(failed->new_files[0].name, "A");

  s.x.fake.refuse_restores_after(-1);
  // With the reported ids, and again with none: A is saved only once.
  auto retry = s.run(failed->all_source_ids);
  ASSERT_TRUE(retry.ok()) << retry.error();
  EXPECT_EQ(retry->new_count, 1u);
  EXPECT_EQ(retry->new_files.at(0).name, "f.txt");
  auto blind = s.run({});
  ASSERT_TRUE(blind.ok()) << blind.error();
  EXPECT_EQ(blind->sync_type, "no_update");
  EXPECT_EQ(names_of(s.x.fake.children(s.target)), (std::vector<std::string>{"A", "f.txt"}));
  EXPECT_EQ(names_of(s.x.fake.children(child_id(s.x.fake, s.target, "A"))), (std::vector<std::string>{"B", "a.txt"}));
}

TEST(XunleiShareSync, AnErrorOnALaterSharePageFailsTheRunAndRecordsNothing) {
  XunleiSetup x({.share_page_size = 2});
  const std::string root = x.fake.add_foreign_share("SY4");
  const std::string dir = x.fake.add_folder(root, "d");
  for (int i = 0; i < 5; ++i) x.fake.add_file(dir, "f" + std::to_string(i));
  x.fake.add_file(root, "g");
  const std::string target = x.fake.add_folder("", "t");
  const std::string error = R"({"error":"internal","error_code":13})";

  // The top level's second page, then a sub-folder's second page.
  x.fake.pass("/drive/v1/share");
  x.fake.queue("/drive/v1/share", error, 500);
  x.fake.add_file(root, "h");
  auto top = sync_share(x.env, x.access_token, x.device_id, "SY4", "", target, {}, "");
  ASSERT_FALSE(top.ok()) << json_text(*top);
  EXPECT_EQ(top.error(), "share-info 第 2 页读取失败: " + error);

  x.fake.pass("/drive/v1/share/detail");
  x.fake.queue("/drive/v1/share/detail", error, 500);
  auto inner = sync_share(x.env, x.access_token, x.device_id, "SY4", "", target, {}, "");
  ASSERT_FALSE(inner.ok()) << json_text(*inner);
  EXPECT_EQ(inner.error(), "share-list 第 2 页读取失败: " + error);
  EXPECT_TRUE(x.fake.requests_to("/drive/v1/share/restore").empty());
  EXPECT_TRUE(x.fake.children(target).empty());

  auto whole = sync_share(x.env, x.access_token, x.device_id, "SY4", "", target, {}, "");
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->all_source_ids.size(), 8u);
  EXPECT_EQ(whole->new_count, 3u);
}

// The first share page: a service error is the service's words, a share
// that answers without entries is the empty-or-expired text.
TEST(XunleiShareSync, AFirstSharePageErrorIsTheServicesWordsNotAnEmptyShare) {
  XunleiSetup x;
  x.fake.add_file(x.fake.add_foreign_share("SY5"), "a.txt");
  const std::string target = x.fake.add_folder("", "t");
  const std::string busy = R"({"error_description":"服务繁忙，请稍后再试"})";
  const std::string refused = R"({"error":"internal","error_code":13})";
  struct Case {
    std::string body;
    int status;
    std::optional<std::string> rejection;  // else resolves with this message
    std::string message;
  } cases[] = {
      {busy, 503, "share-info 读取失败: " + busy, ""},
      {refused, 200, "share-info 读取失败: " + refused, ""},
      {R"({"share_status":"OK","files":[]})", 200, std::nullopt, "分享为空 / 提取码错误 / 已失效"},
      {R"({"share_status":"SHARE_EXPIRED","share_status_text":"分享已过期"})", 200, std::nullopt, "分享已过期"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    x.fake.queue("/drive/v1/share", c.body, c.status);
    auto run = sync_share(x.env, x.access_token, x.device_id, "SY5", "", target, {}, "");
    if (c.rejection) {
      ASSERT_FALSE(run.ok()) << json_text(*run);
      EXPECT_EQ(run.error(), *c.rejection);
    } else {
      ASSERT_TRUE(run.ok()) << run.error();
      EXPECT_FALSE(run->success);
      EXPECT_EQ(run->message, c.message);
    }
  }
  EXPECT_TRUE(x.fake.requests_to("/drive/v1/share/restore").empty());
  // The passing error gone, the next run saves the share.
  auto next = sync_share(x.env, x.access_token, x.device_id, "SY5", "", target, {}, "");
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(next->new_count, 1u);
}

TEST(XunleiShareSync, AFailedTargetListingFailsTheRunAndSavesNothingTwice) {
  SyncSetup s;
  s.x.fake.add_folder(s.target, "A");  // saved by an earlier run
  s.x.fake.queue("/drive/v1/files", R"({"error":"internal","error_code":13})", 500);
  auto failed = s.run({});
  ASSERT_TRUE(failed.ok()) << failed.error();
  EXPECT_EQ(failed->sync_type, "error");
  EXPECT_EQ(*failed->message, R"(列表失败: {"error":"internal","error_code":13})");
  EXPECT_EQ(failed->new_count, 0u);
  EXPECT_TRUE(s.x.fake.requests_to("/drive/v1/share/restore").empty());
  EXPECT_EQ(names_of(s.x.fake.children(s.target)), std::vector<std::string>{"A"});
}

TEST(XunleiShareSync, ATargetListingThatRepeatsItsPageTokenFailsTheRun) {
  SyncSetup s;
  s.x.fake.add_folder(s.target, "A");  // saved by an earlier run
  const std::string page = R"({"files":[],"next_page_token":"same"})";
  s.x.fake.queue("/drive/v1/files", page);
  s.x.fake.queue("/drive/v1/files", page);
  auto failed = s.run({});
  ASSERT_TRUE(failed.ok()) << failed.error();
  EXPECT_EQ(failed->sync_type, "error");
  EXPECT_EQ(*failed->message, "列表失败: 服务重复返回分页标记，列表已截断");
  EXPECT_TRUE(s.x.fake.requests_to("/drive/v1/share/restore").empty());
  EXPECT_EQ(names_of(s.x.fake.children(s.target)), std::vector<std::string>{"A"});
}

TEST(XunleiShareSync, FollowsEveryPageOfEveryShareFolder) {
  XunleiSetup x({.page_size = 2, .share_page_size = 2});
  const std::string root = x.fake.add_foreign_share("SY3");
  const std::string dir = x.fake.add_folder(root, "d");
  for (int i = 0; i < 5; ++i) x.fake.add_file(dir, "f" + std::to_string(i));
  for (int i = 0; i < 3; ++i) x.fake.add_file(root, "g" + std::to_string(i));
  const std::string target = x.fake.add_folder("", "t");
  for (int i = 0; i < 3; ++i) x.fake.add_file(target, "old" + std::to_string(i));
  x.fake.add_file(target, "g2");

  auto run = sync_share(x.env, x.access_token, x.device_id, "SY3", "", target, {}, "");
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->all_source_ids.size(), 9u);
  EXPECT_EQ(run->new_count, 3u);  // d, g0, g1; g2 is there already, on the listing's second page
}

}  // namespace
}  // namespace lumdra::drives::xunlei
