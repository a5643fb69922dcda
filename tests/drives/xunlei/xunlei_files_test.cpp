/*
 * Runs the listing, search, lookup and change calls against a fake service and checks both ends:
 * what the caller gets back, and which requests, headers and captcha actions were sent. Each test
 * builds an XunleiSetup with the fake, the environment, an access token and a device id, then
 * either fills the fake's drive or queues fixed replies for a path. Failures come in two kinds
 * that callers must tell apart. A refusal by the service is an ok Result with success false and a
 * message, while a failed request, or an unreadable reply to a call that needs its content, is an
 * error Result.
 */
#include "drives/xunlei/xunlei_files.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "drives/xunlei/xunlei_requests.hpp"
#include "drives/xunlei/xunlei_test_support.hpp"

namespace lumdra::drives::xunlei {
namespace {

using testing::json_text;
using testing::XunleiSetup;

// Keeps the order of the entries, so comparing the result with a list checks the order as well as
// the content.
std::vector<std::string> names(const std::vector<XunleiFileEntry>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.name);
  return out;
}

// A kind counts as a folder when it contains "folder" in lower case: "xfolderx" does,
// "drive#Folder" does not. Whole numbers and strings are accepted as size and become text, -3
// giving "-3", while 1.5 gives an empty size. A field that is absent or of the wrong type falls
// back to empty, and so does the whole entry when the value is not an object.
TEST(XunleiEntries, FieldsFollowTheirRules) {
  const struct {
    std::string file;
    std::string entry;
  } cases[] = {
      {R"({"id":"a","name":"n","kind":"drive#file","size":1024,"modified_time":"t","phase":"PHASE_TYPE_COMPLETE"})",
       R"({"id":"a","name":"n","is_dir":false,"size":"1024","modified_time":"t","phase":"PHASE_TYPE_COMPLETE"})"},
      {R"({"id":"p","name":"n","kind":"drive#file","size":"200000","phase":"PHASE_TYPE_PENDING"})",
       R"({"id":"p","name":"n","is_dir":false,"size":"200000","modified_time":"","phase":"PHASE_TYPE_PENDING"})"},
      {R"({"id":"a","kind":"drive#folder","size":"1024"})",
       R"({"id":"a","name":"","is_dir":true,"size":"1024","modified_time":"","phase":""})"},
      {R"({"kind":"drive#Folder","size":1.5})", R"({"id":"","name":"","is_dir":false,"size":"","modified_time":"","phase":""})"},
      {R"({"id":7,"kind":"xfolderx","size":-3,"phase":7})", R"({"id":"","name":"","is_dir":true,"size":"-3","modified_time":"","phase":""})"},
      {R"("not an object")", R"({"id":"","name":"","is_dir":false,"size":"","modified_time":"","phase":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_text(xunlei_entry_from_json(Json::parse(c.file))), c.entry);
}

TEST(XunleiListing, FollowsEveryPageWithOneCaptchaToken) {
  XunleiSetup x({.page_size = 2});
  const std::string folder = x.fake.add_folder("", "影视");
  std::vector<std::string> expected;
  // At 2 items a page, 105 files take 53 requests: 52 full pages and a last one with a single
  // file.
  for (int i = 0; i < 105; ++i) {
    expected.push_back("f" + std::to_string(i));
    x.fake.add_file(folder, expected.back());
  }
  const std::string gone = x.fake.add_file(folder, "gone");
  ASSERT_TRUE(trash(x.env, x.access_token, x.device_id, gone).ok());
  // Counted after trash, which asks for a captcha of its own. The listing may then add exactly
  // one, however many pages it reads.
  const std::size_t captchas_before = x.captcha_actions().size();

  auto listed = drive_list(x.env, x.access_token, x.device_id, folder);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_TRUE(listed->success);
  EXPECT_FALSE(listed->message);
  EXPECT_EQ(names(listed->files), expected);  // 53 pages, past the old 50-page cap, trash left out
  EXPECT_EQ(x.captcha_actions().size(), captchas_before + 1);
  EXPECT_EQ(x.captcha_actions().back(), "get:/drive/v1/files");

  const auto pages = x.fake.requests_to("/drive/v1/files");
  ASSERT_EQ(pages.size(), 53u);
  // The filter is the percent-encoded form of {"trashed":{"eq":false}}, and the first page is
  // asked for with an empty page_token. The request says limit=100 although the fake hands out 2
  // at a time, so the caller has to go by the token and not by the number of items received.
  EXPECT_EQ(pages[0].target, "/drive/v1/files?parent_id=" + folder +
                                 "&limit=100&page_token=&filters=%7B%22trashed%22%3A%7B%22eq%22%3Afalse%7D%7D");
  for (const auto& page : pages) EXPECT_EQ(*page.header("x-captcha-token"), *pages[0].header("x-captcha-token"));
  // Vector equality makes the order of the headers part of the check, not just their presence.
  EXPECT_EQ(pages[0].header_names(), (std::vector<std::string>{"User-Agent", "Authorization", "x-device-id",
                                                               "x-client-id", "x-captcha-token", "Origin",
                                                               "Referer"}));
  EXPECT_EQ(*pages[0].header("x-device-id"), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(*pages[0].header("Authorization"), "Bearer " + x.access_token);
}

// The third page is refused with 401. The items of the first two pages are still returned, but
// success is false and the message carries the service's reply.
TEST(XunleiListing, AReplyWithoutFilesKeepsTheEarlierPages) {
  XunleiSetup x;
  x.fake.queue("/drive/v1/files", R"({"files":[{"id":"1","name":"a"}],"next_page_token":"p2"})");
  x.fake.queue("/drive/v1/files", R"({"files":[{"id":"2","name":"b"}],"next_page_token":"p/3"})");
  x.fake.queue("/drive/v1/files", R"({"error":"unauthenticated","error_code":16})", 401);
  auto listed = drive_list(x.env, x.access_token, x.device_id, "");
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_FALSE(listed->success);
  EXPECT_EQ(listed->message, R"(列表失败: {"error":"unauthenticated","error_code":16})");
  EXPECT_EQ(names(listed->files), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(x.fake.requests_to("/drive/v1/files").at(2).param("page_token"), "p/3");
  // param gives the token back as "p/3", so the raw target is searched too, to prove that the
  // slash travelled as %2F.
  EXPECT_NE(x.fake.requests_to("/drive/v1/files").at(2).target.find("page_token=p%2F3&"), std::string::npos);

  // An unreadable page is treated more strictly than a refused one: the call ends in an error, and
  // the page already read is not handed out.
  x.fake.queue("/drive/v1/files", R"({"files":[],"next_page_token":"p2"})");
  x.fake.queue("/drive/v1/files", "<html>");
  auto broken = drive_list(x.env, x.access_token, x.device_id, "");
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().starts_with("drive/files 解析失败: ")) << broken.error();
}

TEST(XunleiListing, ARepeatedPageTokenEndsTheListing) {
  XunleiSetup x;
  x.fake.queue("/drive/v1/files", R"({"files":[{"id":"1","name":"a"}],"next_page_token":"same"})");
  // More replies are queued than should be used, so a listing that kept following the token would
  // find them and fail the count of two requests below.
  for (int i = 0; i < 5; ++i) {
    x.fake.queue("/drive/v1/files", R"({"files":[{"id":"2","name":"b"}],"next_page_token":"same"})");
  }
  auto listed = drive_list(x.env, x.access_token, x.device_id, "");
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_TRUE(listed->success);
  // Being cut short is not a failure: success stays true and the message gives the number of items
  // returned, here one from each of the two pages.
  EXPECT_EQ(listed->message, "列表已截断: 服务重复返回分页标记，仅返回前 2 项");
  EXPECT_EQ(names(listed->files), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(x.fake.requests_to("/drive/v1/files").size(), 2u);
}

// A service that answers one page token on every page, and the first page
// again under it: a folder and a search end with the cut-short note after
// two pages and hold each item once.
TEST(XunleiListing, AServiceRepeatingItsPageTokenGivesEachItemOnceAndSaysTheListWasCut) {
  XunleiSetup x({.page_size = 100, .search_page_size = 100, .repeated_page_token = "again"});
  const std::string folder = x.fake.add_folder("", "剧集");
  // With 250 files at 100 a page there is more to fetch, so the end of the listing is caused by
  // the repeated token and not by running out of files.
  for (int i = 0; i < 250; ++i) x.fake.add_file(folder, "第" + std::to_string(i) + "集");
  // The calls are stored as functions so that the folder listing and the search go through the
  // same checks. They capture the setup and the folder by reference and run while both are alive.
  const struct {
    const char* what;
    std::function<Result<XunleiListResult>()> call;
    std::string path;
  } cases[] = {
      {"folder", [&] { return drive_list(x.env, x.access_token, x.device_id, folder); }, "/drive/v1/files"},
      {"search", [&] { return drive_search(x.env, x.access_token, x.device_id, "集", folder); },
       "/xlppc.searcher.api/drive_file_search"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto listed = c.call();
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_TRUE(listed->success);
    EXPECT_EQ(listed->message, "列表已截断: 服务重复返回分页标记，仅返回前 100 项");
    ASSERT_EQ(listed->files.size(), 100u);
    // The second request brings the first 100 items again. Appending them would give 200 entries,
    // so 100 entries with 100 distinct ids show that repeats are dropped by id.
    EXPECT_EQ(testing::distinct_ids(listed->files), 100u);
    const auto pages = x.fake.requests_to(c.path);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].param("page_token"), "again");
  }
}

TEST(XunleiListing, StopsAfterAThousandPagesAndSaysTheListWasCut) {
  XunleiSetup x({.page_size = 1});
  const std::string folder = x.fake.add_folder("", "大");
  // One file more than the cap of 1000 pages can hold at one item a page, so f999 is the last
  // entry returned and f1000 is the one left out.
  for (int i = 0; i < 1001; ++i) x.fake.add_file(folder, "f" + std::to_string(i));

  auto listed = drive_list(x.env, x.access_token, x.device_id, folder);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_TRUE(listed->success);
  EXPECT_EQ(listed->files.size(), 1000u);
  EXPECT_EQ(listed->files.back().name, "f999");
  // This note differs from the one for a repeated token, so the two reasons for a short list can
  // be told apart.
  EXPECT_EQ(listed->message, "列表已截断: 仅返回前 1000 项");
  EXPECT_EQ(x.fake.requests_to("/drive/v1/files").size(), 1000u);
}

TEST(XunleiListing, WithoutALiveTokenTheServiceRefusesAndTheCallSaysSo) {
  XunleiSetup x;
  auto listed = drive_list(x.env, "expired-token", x.device_id, "");
  // The Result is ok although the token is refused, because the service did answer. Callers have
  // to look at success as well.
  ASSERT_TRUE(listed.ok());
  EXPECT_FALSE(listed->success);
  EXPECT_TRUE(listed->message->starts_with(R"(列表失败: {"error":"unauthenticated")")) << *listed->message;

  // Without a captcha token the call ends in an error before it asks for any files, unlike the
  // refusal above.
  x.fake.fail("/v1/shield/captcha/init");
  auto no_captcha = drive_list(x.env, x.access_token, x.device_id, "");
  ASSERT_FALSE(no_captcha.ok());
  EXPECT_TRUE(no_captcha.error().starts_with("captcha/init 请求失败: "));
  EXPECT_EQ(x.fake.requests_to("/drive/v1/files").size(), 1u);  // only the first call's page
}

TEST(XunleiSearch, FindsByKeywordAndSaysWhenTheResultWasCut) {
  XunleiSetup x({.search_page_size = 1});
  // 52 matches at one a page are two more than the search will fetch. The cap of 50 counts pages
  // and not items: the repeated-token test above gets 100 items out of a search.
  for (int i = 0; i < 52; ++i) x.fake.add_file("", "合集 " + std::to_string(i));
  x.fake.add_file("", "other");
  auto found = drive_search(x.env, x.access_token, x.device_id, "合集 ", "");
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_TRUE(found->success);
  EXPECT_EQ(found->files.size(), 50u);
  EXPECT_EQ(found->message, "搜索结果已截断: 仅返回前 50 项");
  const auto pages = x.fake.requests_to("/xlppc.searcher.api/drive_file_search");
  ASSERT_EQ(pages.size(), 50u);
  // The keyword's trailing space is kept and sent as %20, not as a plus sign, and the star in
  // space is sent as %2A.
  EXPECT_EQ(pages[0].target,
            "/xlppc.searcher.api/drive_file_search?keyword=%E5%90%88%E9%9B%86%20&limit=20&space=%2A&user_id=xl-user-1"
            "&parent_id=&page_token=");
  EXPECT_EQ(pages[0].header_names(), (std::vector<std::string>{"User-Agent", "Authorization", "x-device-id",
                                                               "x-client-id", "x-captcha-token", "Content-Type",
                                                               "Origin", "Referer"}));
  // One captcha token serves all 50 pages of the search.
  EXPECT_EQ(x.captcha_actions(), (std::vector<std::string>{"get:/xlppc.searcher.api/drive_file_search"}));

  auto few = drive_search(x.env, x.access_token, x.device_id, "other", "");
  ASSERT_TRUE(few.ok());
  EXPECT_EQ(names(few->files), (std::vector<std::string>{"other"}));
  // A complete result carries no message, so a message next to success means the list was cut.
  EXPECT_FALSE(few->message);
}

// The files under data win over a top-level list: the third reply gives 2 entries although its own
// files array is empty. Without data the top-level list is used, and with neither the search
// counts as failed and quotes the reply.
TEST(XunleiSearch, ReadsFilesFromDataWhenPresent) {
  const struct {
    std::string reply;
    bool success;
    std::size_t files;
  } cases[] = {
      {R"({"data":null})", false, 0},
      {R"({"files":[{"id":"1"}]})", true, 1},
      {R"({"data":{"files":[{"id":"1"},{"id":"2"}]},"files":[]})", true, 2},
  };
  for (const auto& c : cases) {
    XunleiSetup x;
    x.fake.queue("/xlppc.searcher.api/drive_file_search", c.reply);
    auto found = drive_search(x.env, x.access_token, x.device_id, "k", "");
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->success, c.success) << c.reply;
    EXPECT_EQ(found->files.size(), c.files) << c.reply;
    if (!c.success) {
      EXPECT_EQ(found->message, "搜索失败: " + c.reply);
    }
  }
}

TEST(XunleiFileDetails, GivesTheLinkNameAndSize) {
  XunleiSetup x;
  const std::string id = x.fake.add_file("", "a.mkv", "2048");
  auto file = get_file(x.env, x.access_token, x.device_id, id);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(json_text(*file), R"({"success":true,"message":null,"url":")" + x.fake.address() + "/download/" + id +
                                  R"(","name":"a.mkv","size":"2048"})");
  EXPECT_EQ(x.fake.requests_to("/drive/v1/files/" + id).at(0).target,
            "/drive/v1/files/" + id + "?space=&with%5B0%5D=public_share_tag&usage=FETCH");

  // With web_content_link empty or absent, the link whose key sorts first is taken: "a" before
  // "b", though "b" comes first in the text. If that link's url is empty, "b" is not tried and the
  // call reports failure. A numeric size is left empty here, whereas a list entry turns it into
  // text.
  const struct {
    std::string reply;
    std::string url;
    std::string size;
  } cases[] = {
      {R"({"web_content_link":"","links":{"b":{"url":"ub"},"a":{"url":"ua"}},"size":5})", "ua", ""},
      {R"({"links":{"b":{"url":"ub"},"a":{"url":""}}})", "", ""},
  };
  for (const auto& c : cases) {
    x.fake.queue("/drive/v1/files/x", c.reply);
    auto read = get_file(x.env, x.access_token, x.device_id, "x");
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->url, c.url);
    EXPECT_EQ(read->success, !c.url.empty());
    EXPECT_EQ(read->size, c.size);
    if (c.url.empty()) {
      EXPECT_TRUE(read->message->starts_with("未取到下载直链: {\"links\""));
    }
  }
}

// The steps build on one another: the folder made first is the target of the copy and the move,
// and the file that was moved is the one renamed.
TEST(XunleiFileOps, ChangeTheDriveAsAsked) {
  XunleiSetup x;
  auto made = mkdir(x.env, x.access_token, x.device_id, "", "新建 文件夹");
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_TRUE(made->success);
  // Stops the test if the fake has no such item, because the next line dereferences it.
  ASSERT_TRUE(x.fake.item(made->id));
  EXPECT_EQ(x.fake.item(made->id)->name, "新建 文件夹");
  EXPECT_EQ(x.fake.requests_to("/drive/v1/files").back().body,
            R"({"kind":"drive#folder","name":"新建 文件夹","parent_id":"","space":""})");

  const std::string a = x.fake.add_file("", "a.txt");
  const std::string b = x.fake.add_file("", "b.txt");
  // The ids are passed as b before a, against the order of creation, to show that the request
  // keeps the caller's order.
  auto copied = copy(x.env, x.access_token, x.device_id, {b, a}, made->id);
  ASSERT_TRUE(copied.ok());
  // A copy answers with an empty id, while rename and trash below give the id of the item they
  // changed.
  EXPECT_EQ(json_text(*copied), R"({"success":true,"message":null,"id":""})");
  EXPECT_EQ(x.fake.requests_to("/drive/v1/files:batchCopy").at(0).body,
            R"({"ids":[")" + b + R"(",")" + a + R"("],"to":{"parent_id":")" + made->id + R"("}})");
  // Has to be checked before the move, which puts a third item into the folder.
  EXPECT_EQ(x.fake.children(made->id).size(), 2u);

  auto moved = move(x.env, x.access_token, x.device_id, {a}, made->id);
  ASSERT_TRUE(moved.ok() && moved->success);
  EXPECT_EQ(x.fake.item(a)->parent_id, made->id);

  auto renamed = rename(x.env, x.access_token, x.device_id, a, "c.txt");
  ASSERT_TRUE(renamed.ok() && renamed->success);
  EXPECT_EQ(renamed->id, a);
  EXPECT_EQ(x.fake.item(a)->name, "c.txt");
  EXPECT_EQ(x.fake.requests_to("/drive/v1/files/" + a).at(0).body, R"({"name":"c.txt"})");

  // Trash and rename ask for their captcha under the same action, patch:/drive/v1/files, without
  // the item's id in it.
  auto trashed = trash(x.env, x.access_token, x.device_id, b);
  ASSERT_TRUE(trashed.ok());
  EXPECT_EQ(json_text(*trashed), R"({"success":true,"message":null,"id":")" + b + R"("})");
  EXPECT_TRUE(x.fake.item(b)->trashed);
  EXPECT_EQ(x.fake.requests_to("/drive/v1/files/" + b + "/trash").at(0).body, "{}");

  // One captcha per operation, each for its own action.
  EXPECT_EQ(x.captcha_actions(),
            (std::vector<std::string>{"post:/drive/v1/files", "post:/drive/v1/files:batchCopy",
                                      "post:/drive/v1/files:batchMove", "patch:/drive/v1/files",
                                      "patch:/drive/v1/files"}));
  // Here Content-Type comes second, while the search sends it after the captcha token.
  EXPECT_EQ(x.fake.requests_to("/drive/v1/files:batchMove").at(0).header_names(),
            (std::vector<std::string>{"User-Agent", "Content-Type", "Authorization", "x-device-id", "x-client-id",
                                      "x-captcha-token", "Origin", "Referer"}));
}

// Ids become part of the request path, so a slash, question mark or hash sign in one has to be
// percent-encoded to stay inside its segment. Both calls then name an item that does not exist,
// and the real file keeps its name and place.
TEST(XunleiFileOps, AnIdCanNeverReachAnotherPath) {
  XunleiSetup x;
  const std::string victim = x.fake.add_file("", "keep.txt");
  const std::string hostile = victim + "/../" + victim + "?x=1#";
  auto trashed = trash(x.env, x.access_token, x.device_id, hostile);
  ASSERT_TRUE(trashed.ok());
  EXPECT_FALSE(trashed->success);
  EXPECT_EQ(trashed->id, hostile);
  // With a raw slash this id would turn the rename's path into the one used for trashing the file.
  auto renamed = rename(x.env, x.access_token, x.device_id, victim + "/trash", "x");
  ASSERT_TRUE(renamed.ok());
  EXPECT_FALSE(renamed->success);
  EXPECT_FALSE(x.fake.item(victim)->trashed);
  EXPECT_EQ(x.fake.item(victim)->name, "keep.txt");
  const auto sent = x.fake.requests();
  // Each operation sends a captcha request and then its own, so the last four requests are
  // captcha, trash, captcha, rename, and the trash is third from the end.
  EXPECT_EQ(sent[sent.size() - 3].target, "/drive/v1/files/" + victim + "%2F..%2F" + victim + "%3Fx%3D1%23/trash");
  EXPECT_EQ(sent.back().target, "/drive/v1/files/" + victim + "%2Ftrash");
}

TEST(XunleiFileOps, RefusalsCarryTheirPrefixAndAnExcerpt) {
  XunleiSetup x;
  // Longer than an excerpt may be: the message keeps the first 200 characters of the body after
  // its prefix.
  std::string long_body(300, 'e');
  // An empty message stands for expected success. Mkdir takes the id inside file unless it is
  // empty, then the top-level one, and a numeric id counts as none. Rename succeeds only if the
  // reply repeats the wanted name, so a 200 with "other" is a failure. Trash goes by the status
  // alone and accepts a body that is not JSON. Mkdir's message quotes the parsed reply with sorted
  // keys, which puts error before id.
  const struct {
    std::string path;
    int status;
    std::string body;
    std::function<Result<XunleiOpResult>()> call;
    std::string message;
    std::string id;
  } cases[] = {
      {"/drive/v1/files", 200, R"({"file":{"id":""},"id":"top"})",
       [&] { return mkdir(x.env, x.access_token, x.device_id, "", "n"); }, "", "top"},
      {"/drive/v1/files", 200, R"({"file":{"id":"inner"},"id":"top"})",
       [&] { return mkdir(x.env, x.access_token, x.device_id, "", "n"); }, "", "inner"},
      {"/drive/v1/files", 400, R"({"id":5,"error":"x"})",
       [&] { return mkdir(x.env, x.access_token, x.device_id, "", "n"); }, R"(新建文件夹失败: {"error":"x","id":5})", ""},
      {"/drive/v1/files:batchCopy", 500, long_body,
       [&] { return copy(x.env, x.access_token, x.device_id, {}, ""); }, "复制失败: " + long_body.substr(0, 200), ""},
      {"/drive/v1/files:batchMove", 204, "", [&] { return move(x.env, x.access_token, x.device_id, {"q"}, ""); }, "", ""},
      {"/drive/v1/files/f1", 200, R"({"name":"same"})",
       [&] { return rename(x.env, x.access_token, x.device_id, "f1", "same"); }, "", ""},
      {"/drive/v1/files/f1", 200, R"({"name":"other"})",
       [&] { return rename(x.env, x.access_token, x.device_id, "f1", "same"); }, R"(重命名失败: {"name":"other"})", "f1"},
      {"/drive/v1/files/f1/trash", 403, "abc", [&] { return trash(x.env, x.access_token, x.device_id, "f1"); },
       "删除失败: abc", "f1"},
      {"/drive/v1/files/f1/trash", 200, "not json", [&] { return trash(x.env, x.access_token, x.device_id, "f1"); },
       "", "f1"},
  };
  for (const auto& c : cases) {
    // Each reply is used up by the call that follows it, so cases sharing a path do not affect
    // each other.
    x.fake.queue(c.path, c.body, c.status);
    auto result = c.call();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->success, c.message.empty()) << c.path << " " << c.body;
    EXPECT_EQ(result->message.value_or(""), c.message);
    EXPECT_EQ(result->id, c.id);
  }
  // An empty selection is still sent, and as an empty array rather than null.
  EXPECT_EQ(Json::parse(x.fake.requests_to("/drive/v1/files:batchCopy").at(0).body)["ids"], Json::array());

  // Mkdir and rename need the content of the reply, so one that cannot be parsed is an error for
  // them and not a refusal.
  const struct {
    std::string path;
    std::function<Result<XunleiOpResult>()> call;
    std::string prefix;
  } errors[] = {
      {"/drive/v1/files", [&] { return mkdir(x.env, x.access_token, x.device_id, "", "n"); }, "mkdir 解析失败: "},
      {"/drive/v1/files/f1", [&] { return rename(x.env, x.access_token, x.device_id, "f1", "n"); }, "rename 解析失败: "},
  };
  for (const auto& e : errors) {
    x.fake.queue(e.path, "<html>");
    auto result = e.call();
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with(e.prefix)) << result.error();
  }
  // When the request itself fails there is no reply to quote, and the error has its own prefix,
  // unlike the refusal text in the message.
  x.fake.fail("/drive/v1/files:batchMove");
  auto transport = move(x.env, x.access_token, x.device_id, {"q"}, "");
  ASSERT_FALSE(transport.ok());
  EXPECT_TRUE(transport.error().starts_with("move 请求失败: ")) << transport.error();
}

}  // namespace
}  // namespace lumdra::drives::xunlei
