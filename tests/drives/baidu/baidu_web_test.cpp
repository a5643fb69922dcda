/*
 * Checks the Baidu web calls against two in-process fakes: one plays the web host, the other the
 * PCS upload hosts. The fakes are built once for the suite, and each test's fixture points the
 * endpoints at them and clears them. A test then makes a call, reads the last recorded request to
 * see exactly what went out, and compares the reply or the full error text. Replies queued on a
 * path are served to later calls on that path, so they must be queued before the call they are
 * meant for.
 */
#include "drives/baidu/baidu_web.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "drives/support/signin_support.hpp"
#include "fakes/form_parts.hpp"
#include "fakes/baidu_web_fake.hpp"
#include "fakes/upload_services_fake.hpp"

namespace lumdra::drives {
namespace {

using fakes::form_pairs;
using fakes::parse_multipart;
using fakes::respond;
using fakes::BaiduWebFake;
using fakes::UploadServicesFake;
using testing::EndpointsScope;

// The BDUSS value is the one registered for the user in SetUpTestSuite. The listing test shows the
// difference: a cookie holding only STOKEN gets errno -6.
constexpr const char* kCookie = "BDUSS=secret-bduss; STOKEN=secret-stoken";
constexpr const char* kPrecreated = R"({"errno":0,"return_type":1,"uploadid":"upload-id-1","block_list":[]})";

// Keeps the headers in the order they were recorded, so comparing the result with a vector checks
// order and duplicates as well as values. The three names left out are not part of that
// comparison.
std::vector<std::pair<std::string, std::string>> header_pairs(const fakes::RecordedRequest& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : r.headers) {
    if (name != "Host" && name != "Content-Length" && name != "Accept-Encoding") out.emplace_back(name, value);
  }
  return out;
}

// The web host is the Baidu fake's, the PCS upload hosts the upload fake's.
class BaiduWebUpload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    web_shared_ = std::make_unique<BaiduWebFake>();
    upload_shared_ = std::make_unique<UploadServicesFake>();
    const auto uk = web_shared_->add_user("web", "secret-bduss", "bdstoken-1");
    // 1001 entries take web_file_list two requests to read, so this folder exercises paging while
    // /docs stays a single small page.
    Json many = Json::array();
    for (int i = 0; i < 1001; ++i) many.push_back({{"server_filename", "f" + std::to_string(i)}, {"isdir", 0}});
    web_shared_->listing(uk, "/many", many);
    web_shared_->listing(uk, "/docs", Json::array({{{"server_filename", "a.txt"}, {"isdir", 0}, {"size", 3}}}));
  }
  static void TearDownTestSuite() {
    web_shared_.reset();
    upload_shared_.reset();
  }
  // Clearing here keeps requests recorded by one test out of the next, which exact counts such as
  // the three /api/list calls depend on. The user and the listings are registered only once per
  // suite, so they have to outlive this clear.
  BaiduWebUpload() : scope_(fakes::merged_roles(upload_fake_.endpoints(), fake_.endpoints())) {
    fake_.clear();
    upload_fake_.clear();
    env_.timeout = std::chrono::seconds(10);
    web_ = fake_.address();
  }
  // Web precreate is no call the Baidu fake models: its replies are queued.
  void queue_precreates(int times) {
    // Queue one reply for each precreate that will really be sent. A call that fails before
    // sending, such as one with an unparsable URL, needs none.
    for (int i = 0; i < times; ++i) fake_.queue("/api/precreate", respond(200, {}, kPrecreated));
  }

  static inline std::unique_ptr<BaiduWebFake> web_shared_;
  static inline std::unique_ptr<UploadServicesFake> upload_shared_;
  // The two references must stay declared above scope_: members are initialised in declaration
  // order, and scope_ reads the endpoints through both of them.
  BaiduWebFake& fake_ = *web_shared_;
  UploadServicesFake& upload_fake_ = *upload_shared_;
  EndpointsScope scope_;
  BaiduWebEnv env_;
  std::string web_;
};

TEST_F(BaiduWebUpload, BdstokenSendsTheBrowserHeaderSetAndReturnsTheReply) {
  const auto reply = web_get_bdstoken(env_, kCookie);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["result"]["bdstoken"], "bdstoken-1");
  const auto sent = fake_.requests().back();
  EXPECT_EQ(sent.target, "/api/gettemplatevariable?clienttype=0&app_id=250528&web=1&fields=%5B%22bdstoken%22%2C%22token%22%5D");
  // The whole list is compared, so an added, missing or reordered header fails the test. Origin
  // and Referer follow the fake's address, which shows that they are built from the endpoint in
  // use.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Cookie", kCookie},
      {"User-Agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/138.0.0.0 "
       "Safari/537.36"},
      {"Accept", "application/json"},
      {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8"},
      {"Cache-Control", "no-cache"},
      {"Connection", "keep-alive"},
      {"Origin", web_},
      {"Referer", web_ + "/disk/main?_at_=1694654780804"}};
  EXPECT_EQ(header_pairs(sent), expected);
}

TEST_F(BaiduWebUpload, PrecreateEncodesValuesButNotKeys) {
  queue_precreates(2);
  // Query and body are encoded differently. In the query a space becomes "+", so "b t" goes out as
  // "b+t"; in the body it becomes "%20", so "/a b&c.txt" goes out as "%2Fa%20b%26c.txt". The body
  // key "k y&" is sent raw. Both lists leave sorted by key, not in the order written here.
  const auto reply = web_precreate(env_, web_ + "/api/precreate", {{"bdstoken", "b t"}, {"app_id", "250528"}},
                                   {{"path", "/a b&c.txt"}, {"k y&", "1"}}, kCookie);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["uploadid"], "upload-id-1");
  const auto sent = fake_.requests().back();
  EXPECT_EQ(sent.target, "/api/precreate?app_id=250528&bdstoken=b+t");
  EXPECT_EQ(sent.body, "k y&=1&path=%2Fa%20b%26c.txt");
  EXPECT_EQ(*sent.header("Content-Type"), "application/x-www-form-urlencoded");

  // With nothing to send, the target gets no trailing "?" and the body is empty.
  const auto bare = web_precreate(env_, web_ + "/api/precreate", {}, {}, kCookie);
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_EQ(fake_.requests().back().target, "/api/precreate");
  EXPECT_EQ(fake_.requests().back().body, "");

  // The URL is rejected before a request is made, which is why only two replies were queued above.
  const auto bad = web_precreate(env_, "not a url", {}, {}, kCookie);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("解析URL失败: ")) << bad.error();
}

TEST_F(BaiduWebUpload, PrecreateQueryGoesBeforeAFragment) {
  // The three cases cover a URL with no query, one with a query, and one with an empty query. An
  // existing "web=1" is joined with "&", while a bare "?" gets no stray "&". The fragment is never
  // sent, even when it holds a "?" of its own, as "#a?b" does.
  const struct {
    std::string path;
    std::string sent;
  } cases[] = {
      {"/api/precreate#top", "/api/precreate?app_id=250528"},
      {"/api/precreate?web=1#a?b", "/api/precreate?web=1&app_id=250528"},
      {"/api/precreate?#", "/api/precreate?app_id=250528"},
  };
  queue_precreates(3);
  for (const auto& c : cases) {
    const auto reply = web_precreate(env_, web_ + c.path, {{"app_id", "250528"}}, {}, kCookie);
    ASSERT_TRUE(reply.ok()) << c.path << ": " << reply.error();
    EXPECT_EQ(fake_.requests().back().target, c.sent) << c.path;
  }
}

TEST_F(BaiduWebUpload, AChunkCountsOnlyWhenTheReplyCarriesItsMd5) {
  // A leading zero byte and 255 show that the chunk travels as raw bytes and not as text.
  const std::vector<std::uint8_t> chunk = {0, 1, 2, 255, 'a'};
  const auto stored = web_upload_chunk(env_, chunk, 3, "N1-up", kCookie);
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_TRUE(*stored);
  // The length 5 is needed because the data starts with a NUL, which would otherwise give an empty
  // string. The literal is split before "a" because a hex escape takes every hex digit after it,
  // and "\xffa" would be one escape.
  EXPECT_EQ(upload_fake_.slice("N1-up", 3), std::string("\0\1\2\xff" "a", 5));
  const auto sent = upload_fake_.requests().back();
  EXPECT_EQ(*sent.header("Host"), upload_fake_.authority("baidu_pcs_upload"));
  EXPECT_EQ(sent.target, "/rest/2.0/pcs/superfile2?method=upload&type=tmpfile&path=%2F&uploadid=N1-up&partseq=3");
  EXPECT_EQ(*sent.header("Referer"), web_ + "/");
  const auto parts = parse_multipart(*sent.header("Content-Type"), sent.body);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ((*parts)[0].content_type, "application/octet-stream");

  // Each reply comes with status 200 but holds no usable md5: no JSON, no key, an empty value, or
  // an error code. Success therefore rests on the md5 and not on the status, and the error quotes
  // the reply unchanged.
  for (const char* reply : {"not json", "{}", R"({"md5":""})", R"({"error_code":31363})"}) {
    upload_fake_.queue("/rest/2.0/pcs/superfile2", respond(200, {}, reply));
    const auto lost = web_upload_chunk(env_, chunk, 4, "N1-up", kCookie);
    ASSERT_FALSE(lost.ok()) << reply;
    EXPECT_EQ(lost.error(), std::string("上传分片失败: 响应缺少 md5 - ") + reply);
  }
}

TEST_F(BaiduWebUpload, AWholeFileGoesOutWithTheFixedBoundary) {
  // CR, LF and NUL inside the data must reach the body untouched, although CRLF also frames the
  // multipart parts.
  const std::vector<std::uint8_t> data = {'h', 'i', '\r', '\n', 0};
  const auto reply = web_upload_file_content(env_, data, {{"method", "upload"}, {"path", "/a b.txt"}}, kCookie);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_TRUE(reply->contains("md5"));
  const auto sent = upload_fake_.requests().back();
  // Whole files go to a different role than chunks do: baidu_pcs_upload_node here,
  // baidu_pcs_upload in the chunk test.
  EXPECT_EQ(*sent.header("Host"), upload_fake_.authority("baidu_pcs_upload_node"));
  EXPECT_EQ(sent.target, "/rest/2.0/pcs/superfile2?method=upload&path=%2Fa+b.txt");
  EXPECT_EQ(*sent.header("Content-Type"), "multipart/form-data; boundary=----WebKitFormBoundaryRGge7B0LHvi1n8iB");
  EXPECT_EQ(*sent.header("Sec-Fetch-Site"), "same-site");
  // A delimiter line is two dashes followed by the boundary. The boundary itself starts with four,
  // hence six here; the closing line adds two more at its end.
  const std::string head =
      "------WebKitFormBoundaryRGge7B0LHvi1n8iB\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"blob\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n";
  EXPECT_EQ(sent.body, head + std::string("hi\r\n\0", 5) + "\r\n------WebKitFormBoundaryRGge7B0LHvi1n8iB--\r\n");

  upload_fake_.queue("/rest/2.0/pcs/superfile2", respond(200, {}, "{}"));
  const auto shapeless = web_upload_file_content(env_, data, {}, kCookie);
  ASSERT_FALSE(shapeless.ok());
  EXPECT_EQ(shapeless.error(), "文件内容上传失败: 响应格式错误 - {}");
}

TEST_F(BaiduWebUpload, A403ReachesTheCallerWithStatusAndBody) {
  const std::string denied = R"({"errno":-6,"error_msg":"forbidden"})";
  // Picks the fake by path, since the PCS paths are served by the upload fake and the rest by the
  // web fake.
  const auto queue_403 = [&](const std::string& path) {
    if (path.starts_with("/rest/2.0/pcs/")) {
      upload_fake_.queue(path, respond(403, {}, denied));
    } else {
      fake_.queue(path, respond(403, {}, denied));
    }
  };
  queue_403("/api/gettemplatevariable");
  EXPECT_EQ(web_get_bdstoken(env_, kCookie).error(), "bdstoken请求失败: HTTP 403 Forbidden, 响应: " + denied);
  queue_403("/api/precreate");
  EXPECT_EQ(web_precreate(env_, web_ + "/api/precreate", {}, {}, kCookie).error(),
            "预创建请求失败: HTTP 403 Forbidden, 响应: " + denied);
  queue_403("/rest/2.0/pcs/superfile2");
  EXPECT_EQ(web_upload_chunk(env_, {1}, 0, "u", kCookie).error(), "上传分片失败: HTTP 403 Forbidden, 响应: " + denied);
  queue_403("/rest/2.0/pcs/superfile2");
  EXPECT_EQ(web_upload_file_content(env_, {1}, {}, kCookie).error(),
            "文件内容上传失败: HTTP 403 Forbidden, 响应: " + denied);
  queue_403("/api/list");
  EXPECT_EQ(web_file_list(env_, "/docs", kCookie).error(), "文件列表请求失败: HTTP 403 Forbidden, 响应: " + denied);

  http::reset_endpoints();
  // Nothing is expected to listen on loopback port 1, so the request fails before any HTTP status
  // exists and the error gets the sending prefix instead. The fixture's endpoints have just been
  // reset, so checks that need the fakes belong above this point.
  ASSERT_TRUE(http::override_endpoints(Json{{"roles", {{"baidu_pcs_upload", "http://127.0.0.1:1"}}}}).ok());
  const auto unsent = web_upload_chunk(env_, {1}, 0, "u", kCookie);
  ASSERT_FALSE(unsent.ok());
  EXPECT_TRUE(unsent.error().starts_with("发送上传请求失败: ")) << unsent.error();
}

TEST_F(BaiduWebUpload, TheFileListAsksTheDriveAndPagesThroughIt) {
  const auto docs = web_file_list(env_, "/docs", kCookie);
  ASSERT_TRUE(docs.ok()) << docs.error();
  EXPECT_EQ(docs->dump(), R"({"success":true,"files":[{"server_filename":"a.txt","isdir":0,"size":3}]})");
  // The folder is looked up by position: it must be the sixth query pair.
  EXPECT_EQ(form_pairs(fake_.requests().back().target.substr(fake_.requests().back().target.find('?') + 1))[5].second,
            "/docs");

  const auto many = web_file_list(env_, "/many", kCookie);
  ASSERT_TRUE(many.ok()) << many.error();
  EXPECT_EQ((*many)["files"].size(), 1001u);
  EXPECT_EQ((*many)["files"][1000]["server_filename"], "f1000");
  // One request for /docs and two for /many.
  EXPECT_EQ(fake_.requests_to("/api/list").size(), 3u);

  const auto signed_out = web_file_list(env_, "/docs", "STOKEN=only");
  ASSERT_FALSE(signed_out.ok());
  EXPECT_EQ(signed_out.error(), R"(文件列表请求失败: errno=-6, 响应: {"errno":-6})");
}

}  // namespace
}  // namespace lumdra::drives
