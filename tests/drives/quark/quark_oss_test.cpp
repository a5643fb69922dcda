/*
 * Runs the OSS form post, part PUT and multipart completion against a local HTTP fake, and checks
 * both what the caller gets back and what reached the server. Without further setup the fake
 * stores parts and objects, which the tests read back; a reply queued for a path takes the place
 * of that behaviour for one request. One fake serves the whole suite and is cleared before each
 * test, so request lists start empty. Two tests count client connections to prove reuse, and the
 * last one covers the MIME type check on its own.
 */
#include "drives/quark/quark_oss.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "base/digests.hpp"
#include "drives/support/upload_test_support.hpp"
#include "fakes/form_parts.hpp"
#include "fakes/raw_http_server.hpp"
#include "fakes/upload_services_fake.hpp"
#include "http/http_backend.hpp"
#include "platform/support/temp_dir.hpp"

namespace lumdra::drives {
namespace {

using fakes::parse_multipart;
using fakes::respond;
using fakes::UploadServicesFake;
using testing::pattern_bytes;
using testing::TempDir;
using testing::write_bytes;

// Gives the digest in the upper-case hex form that the fake uses for its ETags. The cast to
// unsigned char is needed because std::toupper is undefined for negative char values.
std::string upper_md5(std::string_view bytes) {
  Md5Sha1 digests;
  digests.update(bytes);
  std::string hex = digests.finish().md5;
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

class QuarkOss : public ::testing::Test {
 protected:
  // The server starts once for the suite. The fixture binds fake_ to it on construction, so it has
  // to exist before the first test and outlive the last one.
  static void SetUpTestSuite() { shared_ = std::make_unique<UploadServicesFake>(); }
  static void TearDownTestSuite() { shared_.reset(); }

  QuarkOss() {
    // The fake is shared, so requests and stored data of the previous test must go first. Tests
    // that expect an empty list or an exact request count depend on this.
    fake_.clear();
    env_.request_timeout = std::chrono::seconds(10);
    // 8 MiB plus one byte, 8388609 in all. Split at 4 MiB, the second part is 4194305 bytes, one
    // more than the first, so a length taken from the wrong part would show.
    content_ = pattern_bytes((8u << 20) + 1);
    write_bytes(file_, content_);
  }
  std::string url(const std::string& path_and_query) const { return fake_.address("oss") + path_and_query; }

  static inline std::unique_ptr<UploadServicesFake> shared_;
  UploadServicesFake& fake_ = *shared_;
  // Must stay above file_: members are initialised in declaration order, and file_ is built from
  // dir_.
  TempDir dir_;
  std::filesystem::path file_ = dir_ / "movie.mkv";
  std::string content_;
  DriveHttp env_;
};

TEST_F(QuarkOss, APostObjectSendsTheFieldsThenTheFileAsTheLastPart) {
  const auto small = dir_ / "报告 1.txt";
  write_bytes(small, "hello oss");
  const StringMap fields = {{"key", "u/报告 1.txt"}, {"policy", "cG9saWN5"}, {"Signature", "c2ln"}};
  // An empty content type is not an error: the file part then goes out as
  // application/octet-stream. A given type is passed on with its parameters.
  const struct {
    std::string content_type;
    std::string sent_type;
  } cases[] = {{"text/plain; charset=utf-8", "text/plain; charset=utf-8"}, {"", "application/octet-stream"}};
  for (const auto& c : cases) {
    const auto reply = oss_post_object(env_, url("/"), fields, small.string(), c.content_type);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_NE(reply->find("<Key>u/报告 1.txt</Key>"), std::string::npos) << *reply;
    EXPECT_EQ(fake_.object("u/报告 1.txt"), "hello oss");

    const auto sent = fake_.requests().back();
    const auto parts = parse_multipart(*sent.header("Content-Type"), sent.body);
    ASSERT_TRUE(parts.has_value());
    // Three form fields plus the file make four parts.
    ASSERT_EQ(parts->size(), 4u);
    EXPECT_EQ(parts->back().name, "file");
    EXPECT_EQ(parts->back().file_name, "报告 1.txt");
    EXPECT_EQ(parts->back().content_type, c.sent_type);
    // Each field is looked up by the name that was sent, so the order among the fields stays open;
    // only the place of the file after them is fixed. An unexpected name makes at() throw and
    // fails the test.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(fields.at((*parts)[i].name), (*parts)[i].content);
    // With Expect: 100-continue a client may hold back the body until an interim reply arrives, so
    // the header must be absent.
    EXPECT_EQ(sent.header("Expect"), nullptr);
  }
}

TEST_F(QuarkOss, APostObjectNamesAFileWithoutAUsableNameFile) {
  // The byte 0xff never occurs in valid UTF-8, so this name cannot be sent as text and the part is
  // called "file" instead.
  const auto odd = dir_ / std::string("bad\xff" "name");
  write_bytes(odd, "x");
  ASSERT_TRUE(oss_post_object(env_, url("/"), {{"key", "k"}}, odd.string(), "").ok());
  const auto sent = fake_.requests().back();
  const auto parts = parse_multipart(*sent.header("Content-Type"), sent.body);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->back().file_name, "file");
}

TEST_F(QuarkOss, APostObjectFailsWithItsOwnTexts) {
  fake_.queue("/", respond(403, {}, "<Error><Code>AccessDenied</Code></Error>"));
  const auto denied = oss_post_object(env_, url("/"), {{"key", "k"}}, file_.string(), "");
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error(), "PostObject 失败 HTTP 403 Forbidden: <Error><Code>AccessDenied</Code></Error>");

  // A malformed content type and an unreadable file must both be found before anything is sent, so
  // this count still has to hold after the two calls.
  const std::size_t before = fake_.requests().size();
  const auto bad_type = oss_post_object(env_, url("/"), {{"key", "k"}}, file_.string(), "not a type");
  ASSERT_FALSE(bad_type.ok());
  EXPECT_TRUE(bad_type.error().starts_with("构造文件分片失败: ")) << bad_type.error();
  const auto missing = oss_post_object(env_, url("/"), {}, (dir_ / "none").string(), "");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "读取文件失败: No such file or directory (os error 2)");
  EXPECT_EQ(fake_.requests().size(), before);

  // Nothing is expected to listen on port 1, so the connection fails and the error carries the
  // transport prefix, not an HTTP status.
  const auto unsent = oss_post_object(env_, "http://127.0.0.1:1/", {}, file_.string(), "");
  ASSERT_FALSE(unsent.ok());
  EXPECT_TRUE(unsent.error().starts_with("PostObject 发送失败: ")) << unsent.error();
}

TEST_F(QuarkOss, PartsCarryExactlyTheirFileRangeAndCompleteJoinsThem) {
  const std::uint64_t half = 4u << 20;
  const StringMap headers = {{"Authorization", "OSS key:sig"}, {"x-oss-date", "Mon, 01 Jan 2024 00:00:00 GMT"}};
  // The last two arguments are offset and length: part 1 takes bytes 0 to 4194303, part 2 the
  // remaining 4194305 from offset 4194304.
  const auto first = oss_put_part(env_, url("/obj?partNumber=1&uploadId=U1"), headers, file_.string(), 0, half);
  ASSERT_TRUE(first.ok()) << first.error();
  const auto second =
      oss_put_part(env_, url("/obj?partNumber=2&uploadId=U1"), headers, file_.string(), half, content_.size() - half);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(fake_.part("U1", 1), content_.substr(0, half));
  EXPECT_EQ(fake_.part("U1", 2), content_.substr(half));
  // The ETag comes back exactly as the store sent it, quotes included.
  EXPECT_EQ(*first, "\"" + upper_md5(content_.substr(0, half)) + "\"");
  // The path is matched without its query, so both part requests are in this list and the front
  // one is part 1.
  const auto put = fake_.requests_to("/obj").front();
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(*put.header("Authorization"), "OSS key:sig");
  EXPECT_EQ(*put.header("Content-Length"), std::to_string(half));

  // The ETags go into the XML as returned, with their quotes. The call takes the finished body and
  // must send it unchanged, as the last check of this test confirms.
  const std::string body = "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>" + *first +
                           "</ETag></Part><Part><PartNumber>2</PartNumber><ETag>" + *second +
                           "</ETag></Part></CompleteMultipartUpload>";
  const auto done = oss_complete(env_, url("/obj?uploadId=U1"), {{"Content-Type", "application/xml"}}, body);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_NE(done->find("<CompleteMultipartUploadResult>"), std::string::npos);
  // Equal to the whole file only if the two ranges met without gap or overlap and were joined in
  // part order.
  EXPECT_EQ(fake_.object("obj"), content_);
  EXPECT_EQ(fake_.requests().back().body, body);
}

TEST_F(QuarkOss, ARangeTheFileCannotHoldIsRefusedBeforeAnythingIsSent) {
  // The first range ends one byte past the file and the second starts past its end. In the last, 1
  // + (2^64 - 1) wraps to 0 in 64 bits, so a bare test of offset + length against the size would
  // accept it.
  const struct {
    std::uint64_t offset;
    std::uint64_t length;
  } cases[] = {
      {content_.size() - 10, 11},
      {content_.size() + 1, 1},
      // A length no memory could hold: refused by the file size, not by an allocation.
      {0, std::uint64_t{1} << 62},
      {1, ~std::uint64_t{0}},
  };
  for (const auto& c : cases) {
    const auto put = oss_put_part(env_, url("/obj?partNumber=1&uploadId=U"), {}, file_.string(), c.offset, c.length);
    ASSERT_FALSE(put.ok());
    EXPECT_EQ(put.error(), "读取分片失败: failed to fill whole buffer") << c.offset << "+" << c.length;
  }
  EXPECT_TRUE(fake_.requests().empty());

  // Offset equal to the size with length 0 is a valid empty range: the part is still sent and
  // succeeds with an ETag.
  const auto empty = oss_put_part(env_, url("/obj?partNumber=9&uploadId=U"), {}, file_.string(), content_.size(), 0);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(fake_.part("U", 9), "");
}

TEST_F(QuarkOss, PartAndCompleteFailuresKeepTheServiceText) {
  // Status 200 alone is not enough. The completion body needs the ETag of each part, so a reply
  // without one counts as a failure.
  fake_.queue("/p", respond(200, {}, ""));
  const auto no_etag = oss_put_part(env_, url("/p?partNumber=1&uploadId=U"), {}, file_.string(), 0, 10);
  ASSERT_FALSE(no_etag.ok());
  EXPECT_EQ(no_etag.error(), "分片 PUT 成功但缺少 ETag");

  // The bytes c3 a9 lie outside ASCII, and an ETag that holds them is treated like a missing one.
  fake_.queue("/p", respond(200, {{"ETag", "\"caf\xc3\xa9\""}}, ""));
  const auto odd_etag = oss_put_part(env_, url("/p?partNumber=1&uploadId=U"), {}, file_.string(), 0, 10);
  ASSERT_FALSE(odd_etag.ok());
  EXPECT_EQ(odd_etag.error(), "分片 PUT 成功但缺少 ETag");

  fake_.queue("/p", respond(403, {}, "<Error><Code>SignatureDoesNotMatch</Code></Error>"));
  const auto denied = oss_put_part(env_, url("/p?partNumber=1&uploadId=U"), {}, file_.string(), 0, 10);
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error(), "分片 PUT 失败 HTTP 403 Forbidden: <Error><Code>SignatureDoesNotMatch</Code></Error>");

  // CR LF inside a value would end the header line early and start another. Such a value ends in
  // the send error, not in a reply status.
  const auto bad_header = oss_put_part(env_, url("/p?partNumber=1&uploadId=U"), {{"x-bad", "a\r\nb"}}, file_.string(),
                                       0, 10);
  ASSERT_FALSE(bad_header.ok());
  EXPECT_TRUE(bad_header.error().starts_with("分片 PUT 发送失败: ")) << bad_header.error();

  // The reply body is appended whole to the error, XML declaration included, so the caller sees
  // the service's own code.
  const std::string xml = "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code></Error>";
  fake_.queue("/c", respond(403, {{"Content-Type", "application/xml"}}, xml));
  const auto refused = oss_complete(env_, url("/c?uploadId=U"), {}, "<CompleteMultipartUpload/>");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "CompleteMultipartUpload 失败 HTTP 403 Forbidden: " + xml);

  const auto unsent = oss_complete(env_, "http://127.0.0.1:1/c", {}, "");
  ASSERT_FALSE(unsent.ok());
  EXPECT_TRUE(unsent.error().starts_with("complete 发送失败: ")) << unsent.error();
}

TEST_F(QuarkOss, ThePartsOfAnUploadTravelOverOneConnectionPastAFailedPart) {
  const std::uint64_t size = 1u << 20;
  // Part n starts at (n - 1) MiB, so part 3 covers bytes 2097152 to 3145727, well inside the file.
  const auto put = [&](int number) {
    return oss_put_part(env_, url("/kept?partNumber=" + std::to_string(number) + "&uploadId=K"), {}, file_.string(),
                        (number - 1) * size, size);
  };
  ASSERT_TRUE(put(1).ok());
  // The queued 500 answers only the next request, so the repeated put(2) is stored normally. A
  // client that dropped its connection after an error reply would show up as a second peer below.
  fake_.queue("/kept", respond(500, {}, "<Error><Code>InternalError</Code></Error>"));
  const auto refused = put(2);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "分片 PUT 失败 HTTP 500 Internal Server Error: <Error><Code>InternalError</Code></Error>");
  ASSERT_TRUE(put(2).ok());
  ASSERT_TRUE(put(3).ok());
  for (int number = 1; number <= 3; ++number) {
    EXPECT_EQ(fake_.part("K", number), content_.substr((number - 1) * size, size)) << number;
  }
  ASSERT_TRUE(oss_complete(env_, url("/kept?uploadId=K"), {}, "<CompleteMultipartUpload/>").ok());

  const auto sent = fake_.requests();
  // Part 1, the refused part 2, its repeat, part 3 and the completion make five requests.
  ASSERT_EQ(sent.size(), 5u);
  std::set<std::string> connections;
  // The peer tells client connections apart, so a set that ends with one entry means all five
  // requests shared a connection.
  for (const auto& request : sent) connections.insert(request.peer);
  EXPECT_EQ(connections.size(), 1u);
}

TEST_F(QuarkOss, ThePagesCallsOneAfterAnotherReuseAConnection) {
  // The page signs each part with one http_request to the drive API.
  for (int number = 1; number <= 3; ++number) {
    // A new request object is built in each round, so reuse can only come from state that
    // http_request keeps between calls.
    http::HttpRequest request;
    request.method = "POST";
    request.url = fake_.address("quark_api") + "/1/clouddrive/file/upload/auth";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = "{\"task_id\":\"T\",\"part\":" + std::to_string(number) + "}";
    const auto reply = http::http_request(request, true);
    ASSERT_TRUE(reply.ok()) << reply.error();
  }
  const auto sent = fake_.requests_to("/1/clouddrive/file/upload/auth");
  ASSERT_EQ(sent.size(), 3u);
  std::set<std::string> connections;
  for (const auto& request : sent) connections.insert(request.peer);
  EXPECT_EQ(connections.size(), 1u);
  EXPECT_EQ(sent.back().body, "{\"task_id\":\"T\",\"part\":3}");
}

TEST(MimeType, AcceptsTypesWithParametersOnly) {
  for (const char* good : {"text/plain", "application/octet-stream", "image/svg+xml", "text/plain; charset=utf-8",
                           "multipart/mixed; boundary=\"a b\""}) {
    EXPECT_TRUE(is_mime_type(good)) << good;
  }
  // Refused are the empty text, a missing slash, an empty half, a semicolon with no parameter
  // after it, a parameter without a value, and a space inside either half.
  for (const char* bad : {"", "text", "text/", "/plain", "text/plain;", "text/plain; charset", "a b/c", "text/pl ain"}) {
    EXPECT_FALSE(is_mime_type(bad)) << bad;
  }
}

}  // namespace
}  // namespace lumdra::drives
