// Link parsing, entry reading and the split display's fixed facts: no
// request is sent.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "drives/quark/quark_share_requests.hpp"
#include "promotion/records.hpp"
#include "promotion/split_display.hpp"
#include "drives/common/trace_line.hpp"

namespace lumdra::promotion::content {
namespace {

// Runs fixed links, JSON replies and names through the share, listing and split display helpers
// and compares the results with exact values. The tables are walked with EXPECT checks that print
// the input, so one bad row does not hide the rows after it. In the first table an id is the run
// of letters and digits after "pan.quark.cn/s/": "Ab12-cd" gives "Ab12", while "-abc" has an empty
// run and is refused. The host must match in lower case, with real dots.
TEST(ShareLink, ShareIdIsTheAlphanumericRunAfterTheSharePageHost) {
  const struct {
    std::string link;
    std::string outcome;
  } cases[] = {
      {"https://pan.quark.cn/s/abc123?pwd=x1#frag", "abc123"},
      {"复制链接 pan.quark.cn/s/Ab12-cd 打开", "Ab12"},
      {"https://pan.quark.cn/s/Ab12_cd/x", "Ab12"},
      {"https://pan.baidu.com/s/abc123", "无法从URL中提取pwd_id"},
      {"https://PAN.QUARK.CN/s/abc123", "无法从URL中提取pwd_id"},
      {"https://pan.quark.cn/s/-abc", "无法从URL中提取pwd_id"},
      {"https://panxquarkxcn/s/abc", "无法从URL中提取pwd_id"},
  };
  for (const auto& c : cases) {
    const auto id = drives::extract_quark_pwd_id(c.link);
    // A refused link puts its error text in place of the id, so one column covers both outcomes.
    EXPECT_EQ(id.ok() ? *id : id.error(), c.outcome) << c.link;
  }
}

// The query starts at the first "?" and only counts ahead of "#", so "#?pwd=x1" gives nothing and
// in "?a=1?pwd=x" the second "?" belongs to the value of a. The value comes back raw: "%41%20b" is
// not decoded and " 9 " keeps its spaces. A missing pwd and an empty one both read as "".
TEST(ShareLink, PasscodeIsTheFirstPwdPieceOfTheFirstQuery) {
  const struct {
    std::string link;
    std::string passcode;
  } cases[] = {
      {"https://pan.quark.cn/s/abc123?pwd=x1#frag", "x1"},
      {"https://pan.quark.cn/s/abc123#frag", ""},
      {"https://pan.quark.cn/s/abc123#?pwd=x1", ""},
      {"https://pan.quark.cn/s/abc123?a=1&pwd=first&pwd=second", "first"},
      {"https://pan.quark.cn/s/abc123?pwd=%41%20b", "%41%20b"},
      {"https://pan.quark.cn/s/abc123?pwd=", ""},
      {"https://pan.quark.cn/s/abc123?a=1?pwd=x", ""},
      {"https://pan.quark.cn/s/abc123?xpwd=1&pwd= 9 ", " 9 "},
  };
  for (const auto& c : cases) EXPECT_EQ(drives::extract_passcode_from_link(c.link), c.passcode) << c.link;
}

// -1 stands for a code that is absent, a fraction, a string or too large (18446744073709551615 is
// 2^64 - 1), and for a reply that is no object. A caller cannot tell it from a reply that really
// carries -1.
TEST(ShareLink, ReplyCodeReadsOnlySigned64BitIntegers) {
  const struct {
    const char* reply;
    std::int64_t code;
  } cases[] = {{R"({"code":0})", 0},         {R"({"code":-7})", -7},   {R"({"code":41008})", 41008},
               {R"({"code":0.0})", -1},      {R"({"code":"0"})", -1},  {R"({})", -1},
               {R"({"code":18446744073709551615})", -1}, {R"([0])", -1}};
  for (const auto& c : cases) EXPECT_EQ(drives::quark_reply_code(Json::parse(c.reply)), c.code) << c.reply;
}

// An element needs a string file_name and the keys size, dir and fid, or it is dropped. A key that
// is present with the wrong type falls back instead: size 12.5, -3 or "9" becomes 0, dir "yes"
// becomes false and fid 7 becomes null. Four of the eleven elements remain.
TEST(PromotionItems, ListingElementsReadAsEntriesOrAreSkipped) {
  const Json listing = Json::parse(R"([
    {"file_name": "a.mp4", "size": 10, "dir": false, "fid": "f1"},
    {"file_name": "b", "size": 12.5, "dir": true, "fid": null},
    {"file_name": "c", "size": -3, "dir": "yes", "fid": 7},
    {"file_name": "d", "size": "9", "dir": false, "fid": "f4"},
    {"file_name": "no size", "dir": false, "fid": "x"},
    {"file_name": "no dir", "size": 1, "fid": "x"},
    {"file_name": "no fid", "size": 1, "dir": false},
    {"file_name": 5, "size": 1, "dir": false, "fid": "x"},
    "text", 3, null
  ])");
  // Comparing text also pins the key order and the compact form.
  EXPECT_EQ(listing_to_json_string(read_promotion_file_items(listing)),
            R"([{"file_name":"a.mp4","size":10,"dir":false,"fid":"f1"},)"
            R"({"file_name":"b","size":0,"dir":true,"fid":null},)"
            R"({"file_name":"c","size":0,"dir":false,"fid":null},)"
            R"({"file_name":"d","size":0,"dir":false,"fid":"f4"}])");
  EXPECT_EQ(listing_to_json_string(read_promotion_file_items(Json::parse(R"([1, "x", []])"))), "[]");
  // An object around the list is not unwrapped.
  EXPECT_EQ(listing_to_json_string(read_promotion_file_items(Json::parse(R"({"list": []})"))), "[]");
}

TEST(SplitDisplay, ArchiveNamesAreDecidedByTheirLowerCasedEnding) {
  for (const char* name : {"Backup.ZIP", "a.tar.gz", ".7z", "a.TAR", "x.rar", "b.Bz2", "c.XZ", "数据.Zip"}) {
    EXPECT_TRUE(is_archive_file_name(name)) << name;
  }
  // The dot is part of the ending, so "zip" alone fails while ".7z" passes.
  for (const char* name : {"zip", "gz", "archive.zip.txt", "x.tgz", "notes.zip.txt", "a.z ip", ""}) {
    EXPECT_FALSE(is_archive_file_name(name)) << name;
  }
}

TEST(SplitDisplay, SampleListsAreFreshCopies) {
  auto first = simulated_right_files_long();
  ASSERT_EQ(first.size(), 6u);
  EXPECT_EQ(Json(first.front()).dump(), R"({"file_name":"子文件1.txt","size":1024,"dir":false,"fid":"sub1"})");
  // Emptying one result must leave the next call's list at six entries.
  first.clear();
  EXPECT_EQ(simulated_right_files_long().size(), 6u);
  const auto archive = simulated_right_files_short();
  ASSERT_EQ(archive.size(), 5u);
  EXPECT_EQ(Json(archive[2]).dump(), R"({"file_name":"config","size":0,"dir":true,"fid":"arc3"})");
  EXPECT_EQ(archive[3].size, 4096000u);
}

TEST(TraceLog, LineCarriesTimeTagAndMessage) {
  EXPECT_EQ(drives::trace_line("2026-01-02 03:04:05.006", "split", "开始"), "[2026-01-02 03:04:05.006][promotion-image][split] 开始");
}

}  // namespace
}  // namespace lumdra::promotion::content
