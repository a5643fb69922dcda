/*
 * Checks the folder-size queries of two drives against local HTTP fakes. The Baidu query starts a
 * task and polls it, with pauses recorded rather than slept; the Quark query is answered by one
 * detail call. The fixtures keep one fake for a whole suite, clear it before each test and point
 * the endpoints at it, and tests then queue replies or inspect the recorded requests. The last
 * tests go through the command table and the fake's own HTTP control paths instead.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drives/baidu/baidu_folder_stats.hpp"
#include "drives/quark/quark_folder_stats.hpp"
#include "drives/support/signin_support.hpp"
#include "drives/support/upload_test_support.hpp"
#include "base/base64.hpp"
#include "fakes/form_parts.hpp"
#include "fakes/baidu_web_fake.hpp"
#include "fakes/upload_services_fake.hpp"
#include "http/curl_client.hpp"
#include "http/endpoints.hpp"

namespace lumdra::drives {
namespace {

using fakes::form_pairs;
using fakes::respond;
using fakes::BaiduWebFake;
using fakes::UploadServicesFake;
using testing::EndpointsScope;

// The BDUSS value has to match the secret registered with add_user("stats", "secret").
constexpr const char* kBaiduCookie = "BDUSS=secret; STOKEN=s";
constexpr const char* kQuarkCookie = "__pus=secret; __puus=s";

// In reply order: filenum 3, dirnum 1, size 4096.
constexpr BaiduWebFake::Figures kFigures{3, 1, 4096};

// Tasks answer "running" `running_polls` times, then the fixed figures.
class BaiduDirsize : public ::testing::Test {
 protected:
  // Runs once per suite, and again for a derived fixture's suite, which inherits it. The fake is
  // therefore rebuilt for each suite, and state left by one test has to be cleared by the next.
  static void SetUpTestSuite() {
    shared_ = std::make_unique<BaiduWebFake>();
    shared_->add_user("stats", "secret");
  }
  static void TearDownTestSuite() { shared_.reset(); }
  // `fake_` is declared before `scope_`, so the reference is already bound when the scope asks it
  // for its endpoints. Moving the members would break that.
  explicit BaiduDirsize(int running_polls = 1) : scope_(fake_.endpoints()) {
    // Clearing comes before the task is set up. Tests count requests and read the first one, so
    // nothing from an earlier test may remain.
    fake_.clear();
    fake_.dirsize(running_polls, kFigures);
    env_.http.request_timeout = std::chrono::seconds(10);
    // Pauses are only noted, which lets a test check their number and length without spending the
    // time.
    env_.sleep = [this](std::chrono::milliseconds d) { waits_.push_back(d); };
  }
  static inline std::unique_ptr<BaiduWebFake> shared_;
  // Dereferenced when each test object is built, which is after SetUpTestSuite has filled
  // `shared_`.
  BaiduWebFake& fake_ = *shared_;
  EndpointsScope scope_;
  BaiduDirsizeEnv env_;
  std::vector<std::chrono::milliseconds> waits_;
};

// One "running" answer gives two polls with a single pause of 1000 ms between them; no pause comes
// before the first poll or after the successful one. The relative name "docs" is asked for as
// "/docs".
TEST_F(BaiduDirsize, RunsTheTaskAndPollsUntilItSucceeds) {
  const auto stats = baidu_folder_stats(env_, kBaiduCookie, "docs");
  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_EQ(Json(*stats).dump(), R"([{"path":"/docs","filenum":3,"dirnum":1,"size":4096}])");
  EXPECT_EQ(waits_, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000)});

  const auto start = fake_.requests_to("/api/dirsize").at(0);
  EXPECT_EQ(start.target, "/api/dirsize?app_id=250528&clienttype=1&version=13.20.7"
                          "&channel=iPhone_17.1.1_iPhone12ProMax_chunlei_1099a_wifi");
  EXPECT_EQ(*start.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(*start.header("User-Agent"), "netdisk;13.20.7;iPhone12ProMax;ios-iphone;17.1.1;zh_CN");
  EXPECT_EQ(*start.header("Referer"), fake_.address() + "/");
  EXPECT_EQ(*start.header("Cookie"), kBaiduCookie);
  const auto polls = fake_.requests_to("/api/taskquery");
  // An assertion, not an expectation, because the lines below index into the list.
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(polls[0].target, "/api/taskquery?app_id=250528&taskid=task-1");
  EXPECT_EQ(*polls[0].header("Content-Type"), "application/x-www-form-urlencoded;charset=utf-8");
  EXPECT_EQ(polls[0].body, "");
}

// Names holding form separators, quotes, control characters and non-ASCII text must reach the
// service as one JSON string within one form value. An empty name means the root.
TEST_F(BaiduDirsize, NoFolderNameCanChangeTheRequest) {
  const struct {
    std::string asked;
    std::string folder;
  } cases[] = {
      {"", "/"},
      {"docs", "/docs"},
      {"/a \"quoted\" \\ name", "/a \"quoted\" \\ name"},
      {"/a+b&async=1&list=[]", "/a+b&async=1&list=[]"},
      {"/line\nbreak\ttab\x01", "/line\nbreak\ttab\x01"},
      {"/影视 资源", "/影视 资源"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(baidu_folder_stats(env_, kBaiduCookie, c.asked).ok()) << c.asked;
    // The fake is not cleared between rows, so the newest request is the one that belongs to this
    // row.
    const auto form = form_pairs(fake_.requests_to("/api/dirsize").back().body);
    // An unescaped "&async=1" in a name would show up here as extra pairs.
    ASSERT_EQ(form.size(), 2u) << c.asked;
    EXPECT_EQ(form[0], (std::pair<std::string, std::string>("async", "2")));
    EXPECT_EQ(form[1].first, "list");
    // Compared as parsed JSON, so the way a character was escaped does not matter, only the name
    // that comes out.
    EXPECT_EQ(Json::parse(form[1].second), Json::array({{{"path", c.folder}}})) << c.asked;
  }
}

// Scripted replies show what ends the polling. A missing status means "still running", as in the
// second row: one pause, then success, and an absent list gives "[]". A missing errno counts as -1
// and is an error, even beside "running". List fields of the wrong type or below zero become an
// empty text or 0 without failing the call.
TEST_F(BaiduDirsize, TaskRepliesDecideTheOutcome) {
  // The task id must be a string: the row with the number 12 is refused before any poll.
  const std::string start_ok = R"({"errno":0,"taskid":"t9"})";
  const struct {
    std::string start;
    std::vector<std::string> polls;
    std::string outcome;  // the error, or the compact result
    std::size_t waits;
  } cases[] = {
      {start_ok, {R"({"errno":0,"status":"success","list":[]})"}, "[]", 0},
      {start_ok, {R"({"errno":0})", R"({"errno":0,"status":"success"})"}, "[]", 1},
      {start_ok,
       {R"({"errno":0,"status":"success","list":[{"path":7,"filenum":-1,"dirnum":"2","size":5}]})"},
       R"([{"path":"","filenum":0,"dirnum":0,"size":5}])",
       0},
      {start_ok, {R"({"errno":0,"status":"failed","task_errno":-9})"},
       R"(taskquery 任务失败: task_errno=-9, response: {"errno":0,"status":"failed","task_errno":-9})", 0},
      {start_ok, {R"({"status":"running"})"}, R"(taskquery errno=-1, response: {"status":"running"})", 0},
      {R"({"errno":0,"taskid":12})", {}, R"(dirsize 未返回 taskid: {"errno":0,"taskid":12})", 0},
      {R"({"errno":-6})", {}, R"(dirsize errno=-6, response: {"errno":-6})", 0},
  };
  for (const auto& c : cases) {
    // The pauses pile up across calls, so each row starts its count from nothing.
    waits_.clear();
    fake_.queue("/api/dirsize", respond(200, {}, c.start));
    // Each row queues exactly as many polls as the call makes; a reply left over would be served
    // to a later row.
    for (const auto& p : c.polls) fake_.queue("/api/taskquery", respond(200, {}, p));
    const auto stats = baidu_folder_stats(env_, kBaiduCookie, "/x");
    EXPECT_EQ(stats.ok() ? Json(*stats).dump() : stats.error(), c.outcome) << c.start;
    EXPECT_EQ(waits_.size(), c.waits) << c.start;
  }
  // The HTTP status is judged before the body is parsed, so "denied" is quoted and not reported as
  // bad JSON.
  fake_.queue("/api/dirsize", respond(403, {}, "denied"));
  EXPECT_EQ(baidu_folder_stats(env_, kBaiduCookie, "/x").error(), "dirsize HTTP 403 Forbidden: denied");
  fake_.queue("/api/dirsize", respond(200, {}, "<html>"));
  const auto garbled = baidu_folder_stats(env_, kBaiduCookie, "/x");
  // The middle of the message is the parser's own text, so only the step's prefix and the quoted
  // body are pinned.
  EXPECT_TRUE(garbled.error().starts_with("dirsize 响应解析失败: ")) << garbled.error();
  EXPECT_TRUE(garbled.error().ends_with(" - <html>")) << garbled.error();
}

class EndlessTask : public BaiduDirsize {
 protected:
  // Far more "running" answers than the 30 polls the query makes, so the task cannot finish first.
  EndlessTask() : BaiduDirsize(1000) {}
};

// Here the last unsuccessful poll is followed by a pause too: 30 polls and 30 pauses of 1000 ms
// make the 30 seconds named in the error.
TEST_F(EndlessTask, ATaskThatNeverEndsTimesOutAfterThirtyPolls) {
  const auto stats = baidu_folder_stats(env_, kBaiduCookie, "/x");
  ASSERT_FALSE(stats.ok());
  EXPECT_EQ(stats.error(), "taskquery 轮询超时（30 秒）");
  EXPECT_EQ(fake_.requests_to("/api/taskquery").size(), 30u);
  EXPECT_EQ(waits_.size(), 30u);
}

class QuarkDirsize : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shared_ = std::make_unique<UploadServicesFake>(); }
  static void TearDownTestSuite() { shared_.reset(); }
  // The shared fake is cleared before each test, as its recorded requests and queued replies
  // outlive the test object.
  QuarkDirsize() : scope_(fake_.endpoints()) {
    fake_.clear();
    env_.request_timeout = std::chrono::seconds(10);
  }
  static inline std::unique_ptr<UploadServicesFake> shared_;
  UploadServicesFake& fake_ = *shared_;
  EndpointsScope scope_;
  DriveHttp env_;
};

TEST_F(QuarkDirsize, AsksTheDetailCallAsTheDesktopClient) {
  // The id holds a space and a plus on purpose. In the query they become "+" and "%2B"; a bare
  // plus would be read back as a space.
  fake_.folder_figures("fid 1+2", 4, 4096);
  const auto stats = quark_folder_stats(env_, kQuarkCookie, "fid 1+2");
  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_EQ(Json(*stats).dump(),
            R"({"fid":"fid 1+2","include_items":4,"include_items_size":4096,"dir_scan_finish":true})");
  const auto sent = fake_.requests().back();
  EXPECT_EQ(sent.target, "/1/clouddrive/dir/detail?pr=ucpro&fr=pc&uc_param_str=&fid=fid+1%2B2&namespace=0"
                         "&scene=pc_dir_detail&fetch_by_path=1");
  EXPECT_EQ(*sent.header("Host"), fake_.authority("quark_api"));
  // The request names its own Host, which has to replace the client's and not be sent beside it.
  EXPECT_EQ(sent.count("Host"), 1);
  EXPECT_EQ(*sent.header("Accept"), "application/json, text/plain, */*");
  EXPECT_EQ(*sent.header("Origin"), http::endpoint("quark_pan"));
  EXPECT_EQ(*sent.header("Referer"), http::endpoint("quark_pan") + "/");
  EXPECT_EQ(*sent.header("Cookie"), kQuarkCookie);
  EXPECT_NE(sent.header("User-Agent")->find("quark-cloud-drive/3.18.0"), std::string::npos);
}

// Either code 0 or status 200 lets a reply through: code 31001 with status 200 is read, code 1
// with status 400 is an error. The figures and the flag count only as strings, so the number 12
// gives 0 and a JSON true gives false, while "12" and "true" are taken. A leading plus is
// accepted; a minus, an empty text or a lone "+" gives 0. 18446744073709551615 is the largest
// 64-bit value and is kept, and one more gives 0.
TEST_F(QuarkDirsize, RepliesAreReadStrictly) {
  const struct {
    std::string reply;
    std::string outcome;
  } cases[] = {
      {R"({"code":31001,"status":200,"data":{"include_items":"12","include_items_size":"+7","dir_scan_finish":true}})",
       R"({"fid":"f","include_items":12,"include_items_size":7,"dir_scan_finish":false})"},
      {R"({"code":0,"data":{"include_items":12,"include_items_size":"-7","dir_scan_finish":"true"}})",
       R"({"fid":"f","include_items":0,"include_items_size":0,"dir_scan_finish":true})"},
      {R"({"code":0,"data":{"include_items":"","include_items_size":"18446744073709551616"}})",
       R"({"fid":"f","include_items":0,"include_items_size":0,"dir_scan_finish":false})"},
      {R"({"code":0,"data":{"include_items":"+","include_items_size":"18446744073709551615"}})",
       R"({"fid":"f","include_items":0,"include_items_size":18446744073709551615,"dir_scan_finish":false})"},
      {R"({"code":1,"status":400,"message":"bad"})",
       R"(dir/detail 返回错误: code=1, message=bad, response: {"code":1,"status":400,"message":"bad"})"},
      {R"({"status":400})", R"(dir/detail 返回错误: code=-1, message=, response: {"status":400})"},
      {R"({"code":0})", R"(dir/detail 未返回 data: {"code":0})"},
  };
  for (const auto& c : cases) {
    fake_.queue("/1/clouddrive/dir/detail", respond(200, {}, c.reply));
    const auto stats = quark_folder_stats(env_, kQuarkCookie, "f");
    EXPECT_EQ(stats.ok() ? Json(*stats).dump() : stats.error(), c.outcome) << c.reply;
  }
  fake_.queue("/1/clouddrive/dir/detail", respond(500, {}, "oops"));
  EXPECT_EQ(quark_folder_stats(env_, kQuarkCookie, "f").error(), "dir/detail HTTP 500 Internal Server Error: oops");
}

TEST(FolderStatsCommands, TheCommandTableRunsThemAgainstTheServedFake) {
  UploadServicesFake uploads;
  uploads.folder_figures("abc", 4, 4096);
  BaiduWebFake baidu;
  baidu.add_user("stats", "secret");
  // With no "running" answers the first poll succeeds, so the command has no pause to sit through.
  baidu.dirsize(0, kFigures);
  // Both services are reached through one endpoints object, handed to each command instead of an
  // EndpointsScope.
  const Json endpoints = fakes::merged_roles(uploads.endpoints(), baidu.endpoints());
  const auto quark =
      testing::run_command("quark_get_folder_stats", {{"cookie", kQuarkCookie}, {"fid", "abc"}}, endpoints);
  ASSERT_TRUE(quark.ok) << quark.value.dump();
  EXPECT_EQ(quark.value.dump(), R"({"fid":"abc","include_items":4,"include_items_size":4096,"dir_scan_finish":true})");
  const auto baidu_stats =
      testing::run_command("baidu_get_folder_stats", {{"cookie", kBaiduCookie}, {"folderPath", "/a"}}, endpoints);
  ASSERT_TRUE(baidu_stats.ok) << baidu_stats.value.dump();
  EXPECT_EQ(baidu_stats.value.dump(), R"([{"path":"/a","filenum":3,"dirnum":1,"size":4096}])");
}

// A test in another process cannot call queue() on the fake, so the same steering is done here
// over HTTP: one request plants a reply, another reads back what was recorded.
TEST(FolderStatsCommands, OutOfProcessCallersSteerTheFakeThroughItsControlPaths) {
  BaiduWebFake fake;
  EndpointsScope scope(fake.endpoints());
  http::Request queue;
  queue.method = "POST";
  queue.url = fake.address() + "/__fake/queue";
  // Bodies cross the control paths in base64, here on the way in and below on the way out.
  queue.body = Json{{"path", "/api/dirsize"}, {"status", 403}, {"body", base64::encode(R"({"errno":-6})")}}.dump();
  ASSERT_TRUE(http::perform(queue).ok());
  // The default env will do: the start is refused with 403, so polling is never reached.
  BaiduDirsizeEnv env;
  EXPECT_EQ(baidu_folder_stats(env, kBaiduCookie, "/x").error(), R"(dirsize HTTP 403 Forbidden: {"errno":-6})");

  http::Request list;
  list.url = fake.address() + "/__fake/recorded";
  const auto seen = http::perform(list);
  ASSERT_TRUE(seen.ok());
  const Json requests = Json::parse(seen.response->body);
  // The task start alone: the control requests are not recorded.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["target"].get<std::string>().substr(0, 12), "/api/dirsize");
  EXPECT_GT(base64::decode(requests[0]["body"].get<std::string>())->size(), 0u);
}

}  // namespace
}  // namespace lumdra::drives
