#include "drives/xunlei/xunlei_share_saving.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "drives/xunlei/xunlei_link_convert.hpp"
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

TEST(XunleiShareLinks, IdAndPassCodeComeFromTheLink) {
  struct Case {
    std::string link, id, code;
  } cases[] = {
      {"https://pan.example/s/VNab12?pwd=x9k2", "VNab12", "x9k2"},
      {"https://pan.example/s/VNab12/?pwd=x9k2", "VNab12", "x9k2"},
      {"https://pan.example/s/VNab12#top", "VNab12", ""},
      {"https://pan.example/s/VNab12?pwd=ab&from=x", "VNab12", "ab"},
      {"https://pan.example/s/VNab12?pwd=ab#", "VNab12", "ab#"},
      {"  VNbare \n", "VNbare", ""},
      {"\u3000VNwide\u00a0", "VNwide", ""},
      {" \t ", "", ""},
      {"https://pan.example/s/", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(share_id_from_url(c.link), c.id) << c.link;
    EXPECT_EQ(effective_pass_code("", c.link), c.code) << c.link;
    EXPECT_EQ(effective_pass_code("mine", c.link), "mine") << c.link;
  }
}

TEST(XunleiShareList, ListsTopLevelAndSubFoldersWithThePassCodeToken) {
  XunleiSetup x;
  const std::string root = x.fake.add_foreign_share("SH1", "pc12");
  const std::string dir = x.fake.add_folder(root, "季1");
  x.fake.add_file(root, "readme.txt", "12");
  x.fake.add_file(dir, "e01.mkv", "900");

  // Wrong code in the link, the right one as the argument: the argument wins.
  auto top = share_list(x.env, x.access_token, x.device_id, "https://pan.example/s/SH1?pwd=nope", "pc12", "", "");
  ASSERT_TRUE(top.ok()) << top.error();
  ASSERT_EQ(top->files.size(), 2u);
  EXPECT_EQ(top->files[0].name, "季1");
  EXPECT_TRUE(top->files[0].is_dir);
  EXPECT_EQ(top->pass_code_token, "pct-SH1");
  EXPECT_EQ(x.fake.requests_to("/drive/v1/share").at(0).target,
            "/drive/v1/share?share_id=SH1&pass_code=pc12&limit=100&pass_code_token=&page_token=&scene=NORMAL"
            "&order=DEFAULT_ORDER");

  auto sub = share_list(x.env, x.access_token, x.device_id, "SH1", "", dir, top->pass_code_token);
  ASSERT_TRUE(sub.ok()) << sub.error();
  EXPECT_EQ(json_text(*sub), R"({"success":true,"message":null,"files":[{"id":")" + sub->files.at(0).id +
                                 R"(","name":"e01.mkv","is_dir":false,"size":"900","modified_time":")" +
                                 sub->files[0].modified_time + R"(","phase":"PHASE_TYPE_COMPLETE"}],"pass_code_token":"pct-SH1"})");
  const auto detail = x.fake.requests_to("/drive/v1/share/detail").at(0);
  EXPECT_EQ(detail.target, "/drive/v1/share/detail?share_id=SH1&parent_id=" + dir +
                               "&pass_code_token=pct-SH1&limit=100&keyword=&page_token=&scene=NORMAL"
                               "&order=DEFAULT_ORDER");
  EXPECT_EQ(detail.header_names(), (std::vector<std::string>{"User-Agent", "Authorization", "x-device-id",
                                                             "x-client-id", "x-captcha-token", "Origin", "Referer"}));

  // A wrong code still resolves, with no entries; a link without an id sends nothing.
  auto wrong = share_list(x.env, x.access_token, x.device_id, "SH1", "bad", "", "");
  ASSERT_TRUE(wrong.ok());
  EXPECT_TRUE(wrong->success);
  EXPECT_TRUE(wrong->files.empty());
  const auto sent = x.fake.requests().size();
  auto invalid = share_list(x.env, x.access_token, x.device_id, "https://pan.example/s/", "", "", "tok");
  ASSERT_TRUE(invalid.ok());
  EXPECT_EQ(json_text(*invalid), R"({"success":false,"message":"无效的迅雷分享链接","files":[],"pass_code_token":""})");
  EXPECT_EQ(x.fake.requests().size(), sent);
}

TEST(XunleiTransfer, SavesEveryPageOfTheShareIntoTheFolder) {
  XunleiSetup x({.share_page_size = 2});
  const std::string root = x.fake.add_foreign_share("SH2", "k7");
  for (const char* name : {"a.txt", "b.txt", "c", "d.txt", "e.txt"}) {
    if (std::string(name) == "c") {
      x.fake.add_file(x.fake.add_folder(root, name), "inner.txt");
    } else {
      x.fake.add_file(root, name);
    }
  }
  const std::string target = x.fake.add_folder("", "收藏");

  auto saved = transfer(x.env, x.access_token, x.device_id, "https://pan.example/s/SH2?pwd=k7", "", target);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(json_text(*saved), R"({"success":true,"message":null,"restored_count":5,"restore_status":"RESTORE_COMPLETE"})");
  EXPECT_EQ(names_of(x.fake.children(target)), (std::vector<std::string>{"a.txt", "b.txt", "c", "d.txt", "e.txt"}));
  EXPECT_EQ(names_of(x.fake.children(x.fake.children(target)[2].id)), std::vector<std::string>{"inner.txt"});
  const auto body = Json::parse(x.fake.requests_to("/drive/v1/share/restore").at(0).body);
  EXPECT_EQ(body["pass_code_token"], "pct-SH2");
  EXPECT_EQ(body["file_ids"].size(), 5u);
  EXPECT_EQ(testing::member_order(x.fake.requests_to("/drive/v1/share/restore").at(0).body),
            (std::vector<std::string>{"ancestor_ids", "file_ids", "parent_id", "pass_code_token", "share_id",
                                      "specify_parent_id"}));
  EXPECT_EQ(x.fake.requests_to("/drive/v1/share").size(), 3u);
}

// A share of five files read two entries a page.
struct PagedShare {
  XunleiSetup x{{.share_page_size = 2}};
  std::string root = x.fake.add_foreign_share("SP1");
  std::string target = x.fake.add_folder("", "收藏");
  PagedShare() {
    for (const char* name : {"a", "b", "c", "d", "e"}) x.fake.add_file(root, name);
  }
};

TEST(XunleiShareList, PickersGetEveryPageOfAFolder) {
  PagedShare p;
  auto listed = share_list(p.x.env, p.x.access_token, p.x.device_id, "SP1", "", "", "");
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_TRUE(listed->success);
  EXPECT_FALSE(listed->message);
  ASSERT_EQ(listed->files.size(), 5u);
  EXPECT_EQ(listed->files[4].name, "e");
  EXPECT_EQ(p.x.fake.requests_to("/drive/v1/share").size(), 3u);
}

TEST(XunleiTransfer, AnErrorOnALaterSharePageFailsTheCallAndSavesNothing) {
  PagedShare p;
  const std::string error = R"({"error":"internal","error_code":13,"error_description":"busy"})";
  p.x.fake.pass("/drive/v1/share");
  p.x.fake.queue("/drive/v1/share", error, 500);
  auto saved = transfer(p.x.env, p.x.access_token, p.x.device_id, "SP1", "", p.target);
  ASSERT_FALSE(saved.ok()) << json_text(*saved);
  EXPECT_EQ(saved.error(), "share-info 第 2 页读取失败: " + error);
  EXPECT_TRUE(p.x.fake.requests_to("/drive/v1/share/restore").empty());
  EXPECT_TRUE(p.x.fake.children(p.target).empty());

  p.x.fake.pass("/drive/v1/share");
  p.x.fake.queue("/drive/v1/share", error, 500);
  auto listed = share_list(p.x.env, p.x.access_token, p.x.device_id, "SP1", "", "", "");
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), "share-list 第 2 页读取失败: " + error);
}

// A share of 250 files from a service that answers one page token on every
// page and the first page again under it.
struct RepeatingShare {
  XunleiSetup x{{.repeated_page_token = "again"}};
  std::string root = x.fake.add_foreign_share("SR1");
  std::string sub = x.fake.add_folder(root, "子目录");
  std::string target = x.fake.add_folder("", "收藏");
  RepeatingShare() {
    for (int i = 0; i < 249; ++i) x.fake.add_file(root, "f" + std::to_string(i));
    for (int i = 0; i < 250; ++i) x.fake.add_file(sub, "g" + std::to_string(i));
  }
};

TEST(XunleiShareList, ARepeatedPageTokenEndsTheFolderCutShortWithEachEntryOnce) {
  RepeatingShare r;
  for (const auto& [folder, path] : {std::pair{std::string(), "/drive/v1/share"},
                                     std::pair{r.sub, "/drive/v1/share/detail"}}) {
    SCOPED_TRACE(path);
    auto listed = share_list(r.x.env, r.x.access_token, r.x.device_id, "SR1", "", folder, "");
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_TRUE(listed->success);
    EXPECT_EQ(listed->message, "分享列表已截断: 服务重复返回分页标记，仅返回前 100 项");
    ASSERT_EQ(listed->files.size(), 100u);
    EXPECT_EQ(testing::distinct_ids(listed->files), 100u);
    EXPECT_EQ(r.x.fake.requests_to(path).size(), 2u);
  }
}

TEST(XunleiTransfer, ARepeatedPageTokenFailsTheSaveAndSavesNothing) {
  RepeatingShare r;
  auto saved = transfer(r.x.env, r.x.access_token, r.x.device_id, "SR1", "", r.target);
  ASSERT_FALSE(saved.ok()) << json_text(*saved);
  EXPECT_EQ(saved.error(), "share-info 读取失败: 服务重复返回分页标记，列表已截断");
  EXPECT_TRUE(r.x.fake.requests_to("/drive/v1/share/restore").empty());
  EXPECT_TRUE(r.x.fake.children(r.target).empty());
}

TEST(XunleiTransfer, AnEntryOnTwoPagesIsRestoredOnce) {
  XunleiSetup x;
  const std::string root = x.fake.add_foreign_share("SO1");
  const std::string a = x.fake.add_file(root, "a");
  const std::string b = x.fake.add_file(root, "b");
  const std::string c = x.fake.add_file(root, "c");
  const std::string target = x.fake.add_folder("", "收藏");
  const auto entry = [](const std::string& id, const char* name) {
    return Json{{"id", id}, {"name", name}, {"kind", "drive#file"}};
  };
  x.fake.queue("/drive/v1/share", Json{{"share_status", "OK"}, {"next_page_token", "p2"},
                                       {"files", {entry(a, "a"), entry(b, "b")}}}.dump());
  x.fake.queue("/drive/v1/share", Json{{"share_status", "OK"}, {"next_page_token", ""},
                                       {"files", {entry(b, "b"), entry(c, "c")}}}.dump());
  auto saved = transfer(x.env, x.access_token, x.device_id, "SO1", "", target);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved->restored_count, 3u);
  EXPECT_EQ(Json::parse(x.fake.requests_to("/drive/v1/share/restore").at(0).body)["file_ids"],
            Json::array({a, b, c}));
  EXPECT_EQ(names_of(x.fake.children(target)), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(XunleiLinkConvert, AFailedListingBeforeTheRestoreSharesNothing) {
  XunleiSetup x;
  x.fake.add_file(x.fake.add_foreign_share("SH8"), "片.mkv");
  const std::string target = x.fake.add_folder("", "转存");
  x.fake.add_file(target, "片.mkv");  // the user's own, older one
  x.fake.queue("/drive/v1/files", R"({"error":"internal","error_code":13})", 500);

  auto made = link_convert(x.env, x.access_token, x.device_id, "SH8", "", target, "");
  ASSERT_FALSE(made.ok()) << json_text(*made);
  EXPECT_EQ(made.error(), R"(列表失败: {"error":"internal","error_code":13})");
  EXPECT_TRUE(x.fake.shares().empty());
  EXPECT_TRUE(x.fake.requests_to("/drive/v1/share/restore").empty());
  EXPECT_EQ(names_of(x.fake.children(target)), std::vector<std::string>{"片.mkv"});
}

TEST(XunleiTransfer, RefusalsResolveWithTheirReasons) {
  XunleiSetup x;
  x.fake.add_file(x.fake.add_foreign_share("SH3", "k1"), "a.txt");

  auto wrong_code = transfer(x.env, x.access_token, x.device_id, "SH3", "zz", "");
  ASSERT_TRUE(wrong_code.ok());
  EXPECT_EQ(json_text(*wrong_code),
            R"({"success":false,"message":"提取码错误","restored_count":0,"restore_status":"PASS_CODE_ERROR"})");

  x.fake.queue("/drive/v1/share", R"({"files":[{"name":"x"}],"share_status":"OK"})");
  auto no_ids = transfer(x.env, x.access_token, x.device_id, "SH3", "k1", "");
  ASSERT_TRUE(no_ids.ok());
  EXPECT_EQ(*no_ids->message, "分享为空 / 提取码错误 / 已失效");

  x.fake.queue("/drive/v1/share/restore", R"({"restore_status":"RESTORE_PENDING_X","share_status":"OK"})");
  auto other_ok = transfer(x.env, x.access_token, x.device_id, "SH3", "k1", "");
  ASSERT_TRUE(other_ok.ok());
  EXPECT_TRUE(other_ok->success);
  EXPECT_EQ(other_ok->restore_status, "RESTORE_PENDING_X");

  x.fake.queue("/drive/v1/share/restore", R"({"error":"file_space_not_enough","error_code":8})", 403);
  auto refused = transfer(x.env, x.access_token, x.device_id, "SH3", "k1", "");
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(json_text(*refused), R"({"success":false,"message":"转存失败: {\"error\":\"file_space_not_enough\",)"
                                 R"(\"error_code\":8}","restored_count":0,"restore_status":""})");

  x.fake.queue("/drive/v1/share/restore", "<html>busy</html>", 502);
  auto html = transfer(x.env, x.access_token, x.device_id, "SH3", "k1", "");
  ASSERT_FALSE(html.ok());
  EXPECT_TRUE(html.error().starts_with("restore 解析失败: ")) << html.error();
}

TEST(XunleiTransfer, ARunningRestoreCountsAsSavedAtOnce) {
  XunleiSetup x({.restore_running = true});
  x.fake.add_file(x.fake.add_foreign_share("SH4"), "a.txt");
  auto saved = transfer(x.env, x.access_token, x.device_id, "SH4", "", "");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(json_text(*saved), R"({"success":true,"message":null,"restored_count":1,"restore_status":"RESTORE_RUNNING"})");
  EXPECT_TRUE(x.fake.children("").empty());
}

TEST(XunleiLinkConvert, SharesOnlyWhatThisConversionSaved) {
  XunleiSetup x;
  const std::string root = x.fake.add_foreign_share("SH5", "p5");
  x.fake.add_file(root, "片.mkv");
  x.fake.add_file(root, "字幕.srt");
  const std::string target = x.fake.add_folder("", "转存");
  const std::string older = x.fake.add_file(target, "片.mkv");

  auto made = link_convert(x.env, x.access_token, x.device_id, "https://pan.example/s/SH5?pwd=p5", "", target, "");
  ASSERT_TRUE(made.ok()) << made.error();
  const auto shares = x.fake.shares();
  ASSERT_EQ(shares.size(), 1u);
  EXPECT_EQ(json_text(*made), R"({"success":true,"message":null,"share_url":")" + shares[0].share_url +
                                  R"(","pass_code":")" + shares[0].pass_code + R"(","title":"片.mkv"})");
  const auto kids = x.fake.children(target);
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(shares[0].file_ids, (std::vector<std::string>{kids[1].id, kids[2].id}));
  EXPECT_EQ(std::count(shares[0].file_ids.begin(), shares[0].file_ids.end(), older), 0);
  EXPECT_EQ(shares[0].title, "片.mkv");

  auto titled = link_convert(x.env, x.access_token, x.device_id, "SH5", "p5", "", "我的标题");
  ASSERT_TRUE(titled.ok()) << titled.error();
  EXPECT_EQ(titled->title, "我的标题");
  EXPECT_EQ(x.fake.shares().at(1).title, "我的标题");
}

TEST(XunleiLinkConvert, FailuresResolveWithEmptyLinkFields) {
  XunleiSetup x({.restore_running = true});
  x.fake.add_file(x.fake.add_foreign_share("SH6"), "a.txt");
  const std::string failed_json = R"(","share_url":"","pass_code":"","title":""})";

  auto invalid = link_convert(x.env, x.access_token, x.device_id, "https://pan.example/s/", "", "", "t");
  ASSERT_TRUE(invalid.ok());
  EXPECT_EQ(json_text(*invalid), R"({"success":false,"message":"无效的迅雷分享链接)" + failed_json);
  EXPECT_TRUE(x.fake.requests().empty());

  auto running = link_convert(x.env, x.access_token, x.device_id, "SH6", "", "", "");
  ASSERT_TRUE(running.ok()) << running.error();
  EXPECT_EQ(json_text(*running),
            R"({"success":false,"message":"转存成功，但未能定位落地文件（可能仍在转存，请稍后在网盘内手动分享）)" + failed_json);

  x.fake.finish_restores();
  x.fake.queue("/drive/v1/share", R"({"share_status":"OK","files":[]})");
  auto gone = link_convert(x.env, x.access_token, x.device_id, "SH6", "", "", "");
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(*gone->message, "分享为空 / 提取码错误 / 已失效");

  // A service error is no empty share: it fails in the service's words.
  x.fake.queue("/drive/v1/share", R"({"error":"internal"})");
  auto busy = link_convert(x.env, x.access_token, x.device_id, "SH6", "", "", "");
  ASSERT_FALSE(busy.ok()) << json_text(*busy);
  EXPECT_EQ(busy.error(), R"(share-info 读取失败: {"error":"internal"})");
}

TEST(XunleiLinkConvert, TheCreationReplyDecidesLinkAndCode) {
  XunleiSetup x;
  const std::string id = x.fake.add_file(x.fake.add_foreign_share("SH7"), "a.txt");
  // Share information and share creation use one path: queue both answers.
  const std::string info = R"({"files":[{"id":")" + id + R"(","name":"a.txt"}],"pass_code_token":""})";
  struct Case {
    std::string creation, expected;
  } cases[] = {
      {R"({"share_url":"https://pan.example/s/NEW?pwd=c0de"})",
       R"({"success":true,"message":null,"share_url":"https://pan.example/s/NEW?pwd=c0de","pass_code":"c0de","title":"a.txt"})"},
      {R"({"share_url":"https://pan.example/s/NEW"})",
       R"({"success":true,"message":null,"share_url":"https://pan.example/s/NEW","pass_code":"","title":"a.txt"})"},
      {R"({"error":"permission_denied"})",
       R"({"success":false,"message":"生成分享失败: {\"error\":\"permission_denied\"}","share_url":"","pass_code":"","title":""})"},
  };
  for (const auto& c : cases) {
    const std::string target = x.fake.add_folder("", "t");
    x.fake.queue("/drive/v1/share", info);
    x.fake.queue("/drive/v1/share", c.creation);
    auto made = link_convert(x.env, x.access_token, x.device_id, "SH7", "", target, "");
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(json_text(*made), c.expected);
    EXPECT_EQ(x.fake.children(target).size(), 1u);  // the save stays
  }
  EXPECT_EQ(x.captcha_actions(),
            (std::vector<std::string>{"get:/drive/v1/share", "get:/drive/v1/files", "post:/drive/v1/share/restore",
                                      "get:/drive/v1/files", "post:/drive/v1/share", "get:/drive/v1/share",
                                      "get:/drive/v1/files", "post:/drive/v1/share/restore", "get:/drive/v1/files",
                                      "post:/drive/v1/share", "get:/drive/v1/share", "get:/drive/v1/files",
                                      "post:/drive/v1/share/restore", "get:/drive/v1/files", "post:/drive/v1/share"}));
}

}  // namespace
}  // namespace lumdra::drives::xunlei
