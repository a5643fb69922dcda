// Share reading and the split decision against the Quark drive's fake: what
// goes on the wire and what comes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drives/quark/quark_share_requests.hpp"
#include "promotion/content/quark_fake_fixture.hpp"
#include "drives/quark/quark_share_reader.hpp"

namespace lumdra::drives {
namespace {

using Strings = std::vector<std::string>;

// The token request must carry this exact text as its User-Agent, so a change in the reader's
// header shows up here.
constexpr const char* kBrowserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/91.0.4472.124 "
    "Safari/537.36";

// Numbers below ten get a leading zero, so text order and number order agree for up to 100
// entries. Sizes run from 1 to n: files(3) gives f00.txt, f01.txt and f02.txt with sizes 1, 2 and
// 3.
Json files(int n, const std::string& prefix = "f") {
  Json items = Json::array();
  for (int i = 0; i < n; ++i) {
    const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
    items.push_back({{"name", prefix + number + ".txt"}, {"size", i + 1}});
  }
  return items;
}

// The children key is what marks an entry as a folder for the fake. An empty array there makes an
// empty folder, a case of its own in the tests below.
Json folder(const std::string& name, Json children) { return {{"name", name}, {"children", std::move(children)}}; }

// Keeps the listing's order, so comparisons made through it check order as well as names.
Strings names_of(const std::vector<PromotionFileItem>& items) {
  Strings out;
  for (const auto& item : items) out.push_back(item.name);
  return out;
}

class ShareReading : public promotion::content::testing::QuarkFake {};

TEST_F(ShareReading, SendsTheTokenAndRootListingWithoutACookie) {
  const std::string link = add_share(files(3), "k9");
  // The share id is whatever follows the last slash of the link the fake handed out. The expected
  // bodies, queries and referer are built from it.
  const std::string pwd_id = link.substr(link.rfind('/') + 1);
  // The link carries a passcode and a fragment. The reader has to find k9 in the query and keep
  // both extras out of the share id.
  const auto share = get_quark_file_list_data(env_, link + "?pwd=k9#top");
  ASSERT_TRUE(share.ok()) << share.error();

  const auto requests = sent();
  // Three root entries leave no single folder to step into, so one token request and one listing
  // are the whole exchange.
  ASSERT_EQ(requests.size(), 2u);
  const auto& token = requests[0];
  EXPECT_EQ(token.method, "POST");
  EXPECT_EQ(token.host, host_of("quark_api"));
  EXPECT_EQ(token.path, "/1/clouddrive/share/sharepage/token");
  EXPECT_EQ(token.raw_query, "");
  // Only the client's own "Accept: */*" comes in front of the two headers.
  EXPECT_EQ(token.header_names, (Strings{"Accept", "User-Agent", "Content-Type"}));
  EXPECT_EQ(token.header("accept"), "*/*");
  EXPECT_EQ(token.header("user-agent"), kBrowserAgent);
  EXPECT_EQ(token.header("content-type"), "application/json");
  // The body is compared as raw text, so key order and the lack of spaces count, not just the
  // values.
  EXPECT_EQ(token.raw_body, R"({"passcode":"k9","pwd_id":")" + pwd_id + R"("})");

  const auto& detail = requests[1];
  EXPECT_EQ(detail.method, "GET");
  EXPECT_EQ(detail.host, host_of("quark_share_api"));
  EXPECT_EQ(detail.path, "/1/clouddrive/share/sharepage/detail");
  // The query is compared before decoding, which pins parameter order and escaping: %3A and %2C
  // must stay escaped in the sort value. The stoken is the one the fake gave for this share, which
  // ties the listing to the token reply before it.
  EXPECT_EQ(detail.raw_query, "pr=ucpro&fr=pc&uc_param_str=&pwd_id=" + pwd_id + "&stoken=st-" + pwd_id +
                                  "&pdir_fid=0&force=0&_page=1&_size=50&_fetch_banner=1&_fetch_share=1&_fetch_total=1"
                                  "&_sort=file_type%3Aasc%2Cfile_name%3Aasc");
  EXPECT_EQ(detail.header_names,
            (Strings{"User-Agent", "Accept", "Accept-Language", "Content-Type", "Origin", "Referer"}));
  EXPECT_EQ(detail.header("accept"), "application/json, text/plain, */*");
  EXPECT_EQ(detail.header("accept-language"), "zh-CN,zh;q=0.9");
  EXPECT_EQ(detail.header("content-type"), "application/json;charset=UTF-8");
  EXPECT_EQ(detail.header("origin"), fake_->address("quark_pan"));
  EXPECT_EQ(detail.header("referer"), fake_->address("quark_pan") + "/s/" + pwd_id);
  // A missing header is checked here, not an empty one; an empty cookie header would fail this.
  for (const auto& request : requests) EXPECT_FALSE(request.header("cookie")) << request.path;

  // The title is the first entry's name, while share_title is the share's own. The two differ
  // here, so mixing them up would fail.
  EXPECT_EQ(share->title, "f00.txt");
  EXPECT_EQ(share->share_title, "分享标题");
  EXPECT_EQ(share->share_id, pwd_id);
  EXPECT_EQ(share->share_url, link + "?pwd=k9#top");
  EXPECT_EQ(names_of(share->files), (Strings{"f00.txt", "f01.txt", "f02.txt"}));
  // The sizes from files(3) add up: 1 + 2 + 3 = 6.
  EXPECT_EQ(share->total_size, 6u);
  EXPECT_FALSE(share->entered_folder);
  ASSERT_TRUE(share->root_files);
  // When no folder was entered, the shown files and the root listing are the same entries.
  EXPECT_EQ(*share->root_files, share->files);
}

TEST_F(ShareReading, StepsIntoASingleFolderOnce) {
  // The root holds one entry and it is a folder, which triggers the extra listing. Inside, a
  // sub-folder stands beside a file, and the sub-folder is not opened in turn.
  const std::string link = add_share(Json::array({folder("合集", Json::array({folder("卷一", files(2)), {{"name", "说明.txt"}}}))}));
  const auto share = get_quark_file_list_data(env_, link);
  ASSERT_TRUE(share.ok()) << share.error();
  EXPECT_EQ(sequence(), (Strings{"/1/clouddrive/share/sharepage/token", "/1/clouddrive/share/sharepage/detail 0",
                                 "/1/clouddrive/share/sharepage/detail 合集"}));
  // Index 2 is the listing of the entered folder, after the token and the root listing. It turns
  // the banner and share flags off, which the root listing sends as 1, and still asks for the
  // total.
  const auto inner = sent()[2];
  EXPECT_NE(inner.raw_query.find("&_fetch_banner=0&_fetch_share=0&_fetch_total=1&"), std::string::npos);
  EXPECT_EQ(share->title, "合集");
  EXPECT_TRUE(share->entered_folder);
  EXPECT_EQ(names_of(share->files), (Strings{"卷一", "说明.txt"}));
  // The root listing survives the step inside, so the folder itself can still be shown.
  EXPECT_EQ(names_of(*share->root_files), (Strings{"合集"}));

  clear();
  // The folder has to be listed before it proves empty, hence three requests. The result then
  // falls back to the root entries and reports no entered folder.
  const auto empty = get_quark_file_list_data(env_, add_share(Json::array({folder("空", Json::array())})));
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_FALSE(empty->entered_folder);
  EXPECT_EQ(names_of(empty->files), (Strings{"空"}));
  EXPECT_EQ(sequence().size(), 3u);

  clear();
  // A lone file is not a folder, so the third request is not made.
  const auto single_file = get_quark_file_list_data(env_, add_share(files(1)));
  ASSERT_TRUE(single_file.ok());
  EXPECT_EQ(sequence().size(), 2u);
}

TEST_F(ShareReading, ReadsOnlyTheFirstFiftyEntries) {
  // The listing asks for page 1 with 50 entries and no second page is read. Of f00 to f54, the
  // last one kept is therefore f49.txt.
  const auto share = get_quark_file_list_data(env_, add_share(files(55)));
  ASSERT_TRUE(share.ok()) << share.error();
  EXPECT_EQ(share->files.size(), 50u);
  EXPECT_EQ(share->files.back().name, "f49.txt");
}

TEST_F(ShareReading, FailuresCarryTheStepsTexts) {
  const std::string token = "/1/clouddrive/share/sharepage/token";
  const std::string detail = "/1/clouddrive/share/sharepage/detail";
  // Rows for the token path replace the first reply, and rows for the detail path let the token
  // through and replace the listing. The second row shows that a reply without a code is a failure
  // even when it holds a stoken. In the last two rows a missing share and a list that is not an
  // array get separate texts.
  const struct {
    std::string path;
    std::string raw;  // the injected reply
    std::string error;
  } cases[] = {
      {token, R"({"code":41006,"message":"分享不存在"})", "获取token失败: 分享不存在"},
      {token, R"({"data":{"stoken":"s"}})", "获取token失败: 未知错误"},
      {token, R"({"code":0,"data":{}})", "响应中没有找到stoken"},
      {token, "<html>", "解析响应失败: "},
      {detail, R"({"code":1,"message":"no"})", "获取分享详情失败: no"},
      {detail, R"({"code":0})", "响应中没有找到data"},
      {detail, R"({"code":0,"data":{"list":[]}})", "无法获取分享信息"},
      {detail, R"({"code":0,"data":{"share":{},"list":{}}})", "无法获取文件列表"},
  };
  const std::string link = add_share(files(2));
  for (const auto& c : cases) {
    // An injected reply serves one request only, so it is set again for each row.
    fail_next_raw(c.path, c.raw);
    const auto share = get_quark_file_list_data(env_, link);
    ASSERT_FALSE(share.ok()) << c.raw;
    // Only the start is compared, because the parse failure adds further text after its prefix.
    EXPECT_TRUE(share.error().starts_with(c.error)) << share.error();
  }
  // No reply is injected here: the fake itself compares the passcodes and refuses the wrong one.
  EXPECT_EQ(get_quark_file_list_data(env_, add_share(files(1), "right") + "?pwd=wrong").error(), "获取token失败: 提取码错误");
  // Emptying the record first lets the check below prove that this address is turned down before
  // anything is sent.
  clear();
  EXPECT_EQ(get_quark_file_list_data(env_, "https://pan.quark.cn/s/abc").error(), "无法从URL中提取pwd_id");
  EXPECT_TRUE(sent().empty());

  // An empty root listing is a share without entries, not a failure.
  fail_next_raw(detail, R"({"code":0,"data":{"share":{"title":7,"size":-1},"list":[]}})");
  // The injected title is a number and the size is negative. Neither reaches the result: both
  // titles become the placeholder and the total is 0.
  const auto empty = get_quark_file_list_data(env_, link);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty->title, "未知标题");
  EXPECT_EQ(empty->share_title, "未知标题");
  EXPECT_EQ(empty->total_size, 0u);
  EXPECT_TRUE(empty->files.empty());
}

class SplitDecision : public promotion::content::testing::QuarkFake {};

Json file(const std::string& name) { return {{"name", name}, {"size", 1}}; }
// The extension is in capitals, so detection must ignore case. The archive key holds what a
// preview returns; 深.txt lies one level down and must not appear in the pane, which shows only
// m.txt and 目录.
Json archive_file() {
  return {{"name", "Data.ZIP"},
          {"size", 9},
          {"archive", Json::array({{{"name", "m.txt"}, {"size", 4}}, folder("目录", Json::array({file("深.txt")}))})}};
}
// Adding the items one by one keeps the result an array whatever their number, so list({}) is an
// empty array and not null.
Json list(std::initializer_list<Json> items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

TEST_F(SplitDecision, ChoosesThePaneAndAsksOnlyWhatItNeeds) {
  // The fake has to know the user, or it refuses the archive requests.
  const std::string cookie = add_user("split-user");
  const std::string detail = "/1/clouddrive/share/sharepage/detail";
  const std::string right_times = "/1/clouddrive/archive/right_times";
  const std::string system_path = "/1/clouddrive/file/system_path";
  const std::string preview = "/1/clouddrive/archive/preview_tree";
  // The long samples stand in when a folder search finds nothing, the short ones when an archive
  // preview fails. They are spelled out so that the names themselves are checked.
  const Strings samples_long = {"子文件1.txt", "子文件2.doc", "子文件3.pdf", "重要资料.zip", "详细说明.docx", "配置文件.ini"};
  const Strings samples_short = {"setup.exe", "readme.txt", "config", "data.db", "license.pdf"};
  // Five nested folders with one file at the bottom. The search lists L0, L1 and L2 and then
  // stops, so L3 is seen as an entry but not opened, and the pane shows L2 and L3.
  const Json chain =
      folder("L0", list({folder("L1", list({folder("L2", list({folder("L3", list({folder("L4", files(1))}))}))}))}));
  const struct {
    std::string name;
    // The entries decide the path taken. Ten entries, or neither folder nor archive, give no split
    // and no request. Sub-folder contents replace the parent's own entries: two sub-folders of six
    // give twelve names, without p.txt and q.txt. If the sub-folders turn out empty, the parent's
    // entries ea, eb and p.txt are shown.
    Json items;
    // Without a cookie an archive is not chosen at all, while folders can be listed without one.
    bool with_cookie;
    std::string fails;  // the path whose next reply is an error during the decision
    // Position of the chosen entry, or nothing when there is no split. The first folder wins even
    // if it is empty and a later one has files.
    std::optional<std::size_t> selected;
    // No value means no right pane, which is different from a pane without entries.
    std::optional<Strings> right;
    // Requests of the decision alone, in order. An archive takes three: right_times, system_path,
    // preview_tree. A refusal of the first ends the chain, leaving one request and the short
    // samples.
    Strings requests;
  } cases[] = {
      {"ten entries", files(10), true, "", std::nullopt, std::nullopt, {}},
      {"no folder and no archive", files(3), true, "", std::nullopt, std::nullopt, {}},
      {"an archive, with a cookie", list({file("a.txt"), archive_file(), file("z.txt")}), true, "", 1,
       Strings{"m.txt", "目录"}, {right_times + " Data.ZIP", system_path, preview + " Data.ZIP"}},
      {"an archive, without a cookie", list({file("a.txt"), archive_file()}), false, "", std::nullopt, std::nullopt, {}},
      {"an archive whose preview is refused", list({file("a.txt"), archive_file()}), true, right_times, 1,
       samples_short, {right_times + " Data.ZIP"}},
      {"a folder of twelve", list({file("a.txt"), folder("大", files(12, "c"))}), true, "", 1,
       Strings{"c00.txt", "c01.txt", "c02.txt", "c03.txt", "c04.txt", "c05.txt", "c06.txt", "c07.txt", "c08.txt",
               "c09.txt", "c10.txt", "c11.txt"},
       {detail + " 大"}},
      {"a folder of four files", list({file("a.txt"), folder("小", files(4, "d"))}), true, "", 1,
       Strings{"d00.txt", "d01.txt", "d02.txt", "d03.txt"}, {detail + " 小"}},
      {"two files and two sub-folders of six",
       list({file("a.txt"), folder("父", list({file("p.txt"), folder("sa", files(6, "a")), folder("sb", files(6, "b")), file("q.txt")}))}),
       true, "", 1,
       Strings{"a00.txt", "a01.txt", "a02.txt", "a03.txt", "a04.txt", "a05.txt", "b00.txt", "b01.txt", "b02.txt",
               "b03.txt", "b04.txt", "b05.txt"},
       {detail + " 父", detail + " sa", detail + " sb"}},
      {"sub-folders of three and four", list({file("a.txt"), folder("父", list({folder("sa", files(3, "a")), folder("sb", files(4, "b"))}))}),
       true, "", 1, Strings{"a00.txt", "a01.txt", "a02.txt", "b00.txt", "b01.txt", "b02.txt", "b03.txt"},
       {detail + " 父", detail + " sa", detail + " sb"}},
      {"sub-folders that give nothing", list({file("a.txt"), folder("父", list({file("p.txt"), folder("ea", list({})), folder("eb", list({}))}))}),
       true, "", 1, Strings{"ea", "eb", "p.txt"}, {detail + " 父", detail + " ea", detail + " eb"}},
      {"a chain deeper than three levels", list({file("a.txt"), chain}), true, "", 1, Strings{"L2", "L3"},
       {detail + " L0", detail + " L1", detail + " L2"}},
      {"an empty first folder", list({file("a.txt"), folder("空", list({}))}), true, "", 1, samples_long, {detail + " 空"}},
      {"only the first folder is searched", list({folder("空", list({})), folder("满", files(3))}), true, "", 0,
       samples_long, {detail + " 空"}},
      {"entered folder, its search fails, a sub-folder is searched",
       list({folder("合集", list({file("说明.txt"), folder("卷一", files(2, "v"))}))}), true, detail, 0,
       Strings{"v00.txt", "v01.txt"}, {detail + " 合集", detail + " 卷一"}},
      {"entered folder, its search fails, an archive is previewed",
       list({folder("合集", list({file("说明.txt"), archive_file()}))}), true, detail, 0, Strings{"m.txt", "目录"},
       {detail + " 合集", right_times + " Data.ZIP", system_path, preview + " Data.ZIP"}},
      {"entered folder, its search fails, nothing else", list({folder("合集", list({file("说明.txt"), file("2.txt")}))}),
       true, detail, std::nullopt, std::nullopt, {detail + " 合集"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto share = get_quark_file_list_data(env_, add_share(c.items));
    ASSERT_TRUE(share.ok()) << share.error();
    // The decision needs a stoken of its own, and ShareContents is not where this test takes it
    // from. The passcode is empty because these shares are made without one.
    const auto stoken = drives::get_share_token(env_, {}, share->share_id, "");
    ASSERT_TRUE(stoken.ok()) << stoken.error();
    // Clearing and then arming the failure must come after the reading and the token. Otherwise
    // their requests would be counted, or the root listing would use up the injected error. In the
    // entered-folder rows the error hits the listing of 合集, and the next listing, of 卷一, succeeds.
    clear();
    if (!c.fails.empty()) fail_next_raw(c.fails, R"({"code":1,"message":"boom"})");
    const auto split = prepare_split_display_data_async(
        env_, *share, share->share_id, *stoken, c.with_cookie ? std::optional<std::string>(cookie) : std::nullopt);
    EXPECT_EQ(split.left_files, share->files);
    EXPECT_EQ(split.selected_index, c.selected);
    // Names are taken only if the pane exists, so a missing pane does not pass for an empty one.
    EXPECT_EQ(split.right_files ? std::optional<Strings>(names_of(*split.right_files)) : std::nullopt, c.right);
    EXPECT_EQ(sequence(), c.requests);
    for (const auto& request : sent()) {
      // The user's cookie belongs to the archive requests alone; share listings go out without it
      // even when a cookie was given.
      const bool archive_request = !request.path.ends_with("/detail");
      EXPECT_EQ(request.header("cookie"), archive_request ? std::optional<std::string>(cookie) : std::nullopt)
          << request.path;
    }
  }
}

TEST_F(SplitDecision, EntriesWithoutIdsTakeSampleEntriesWithoutARequest) {
  ShareContents share;
  share.share_id = "p1";
  // The last value of each entry is its id. The folder and the archive have none, so there is
  // nothing to ask the drive about; c.txt has one but is neither.
  share.files = {{"资料", 0, true, std::nullopt}, {"b.7z", 3, false, std::nullopt}, {"c.txt", 1, false, "f3"}};
  share.root_files = share.files;
  const auto folder_first = prepare_split_display_data_async(env_, share, "p1", "st", std::nullopt);
  EXPECT_EQ(folder_first.selected_index, 0u);
  ASSERT_TRUE(folder_first.right_files);
  EXPECT_EQ(*folder_first.right_files, simulated_right_files_long());

  // With the folder gone the archive moves to index 0 and becomes the choice.
  share.files.erase(share.files.begin());
  share.root_files = share.files;
  // The empty cookie matters: with no cookie at all the archive would be passed over.
  const auto archive = prepare_split_display_data_async(env_, share, "p1", "st", "");
  EXPECT_EQ(archive.selected_index, 0u);
  ASSERT_TRUE(archive.right_files);
  EXPECT_EQ(*archive.right_files, simulated_right_files_short());
  // Covers both calls, since the record is not cleared between them.
  EXPECT_TRUE(sent().empty());
}

TEST_F(SplitDecision, AnEmptyCookieCountsAsPresent) {
  const auto share = get_quark_file_list_data(env_, add_share(list({file("a.txt"), archive_file()})));
  ASSERT_TRUE(share.ok()) << share.error();
  clear();
  // An empty string inside the optional, as opposed to no value. The archive is therefore still
  // chosen and asked about.
  const auto split = prepare_split_display_data_async(env_, *share, share->share_id, "st", std::string());
  // The fake refuses a guest: the pane falls back to the sample archive entries.
  ASSERT_TRUE(split.right_files);
  EXPECT_EQ(*split.right_files, simulated_right_files_short());
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/1/clouddrive/archive/right_times");
  // The header must be present and empty; a missing one would not equal the empty text.
  EXPECT_EQ(requests[0].header("cookie"), "");
}

}  // namespace
}  // namespace lumdra::drives
