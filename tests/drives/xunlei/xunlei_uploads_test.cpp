/*
 * Runs uploads from start to finish against two local servers, a fake drive that creates files and
 * a fake HTTPS object store that receives bytes. The usual path is: write a file, hash it with
 * hash_for_upload, pass the hash and size to create_upload, then send the file with
 * post_issued_object or oss_multipart_upload. That order matters, because the sending functions
 * compare the file and target with what was announced at creation, and those facts are not among
 * their arguments. Hooks that run just before a request goes out let tests count requests or
 * change the file midway.
 */
#include "drives/xunlei/xunlei_uploads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "drives/common/object_store.hpp"
#include "drives/xunlei/xunlei_announced_uploads.hpp"
#include "drives/xunlei/xunlei_files.hpp"
#include "drives/xunlei/xunlei_test_support.hpp"
#include "fakes/xunlei_object_store.hpp"
#include "platform/support/temp_dir.hpp"

namespace lumdra::drives::xunlei {
namespace {

namespace fs = std::filesystem;
using testing::json_text;
using testing::XunleiSetup;

// Keeps events in the order they were emitted, so a test can check their number, order and payload
// after the upload has returned.
struct Events : runtime::EventSink {
  void emit(const std::string& event, const Json& payload) override { seen.push_back({event, payload}); }
  std::vector<std::pair<std::string, Json>> seen;
};

// The seed is fixed, so two calls with the same size return identical bytes, and a longer result
// begins with the shorter one. A test that needs two files with different content must change the
// bytes itself.
std::string random_bytes(std::size_t size) {
  std::mt19937 gen(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

// The default object-store environment, trusting the test CA.
DriveHttp trusting(const testing::ObjectStoreCa& ca, std::function<void(const http::Request&)> before = {}) {
  DriveHttp env = oss_env();
  // A fixed clock makes the Date header, which is part of the signed text, predictable enough to
  // compare as a whole string.
  env.unix_ms = [] { return std::int64_t{1765843200000}; };  // Tue, 16 Dec 2025 00:00:00 GMT
  // The closure holds copies of the certificate path and the hook, so the returned environment
  // keeps no reference to the ca argument or to the caller's function object.
  env.send = [path = ca.path("ca.pem"), before](const http::Request& request) {
    // The hook runs before the request is performed. A hook that touches the file therefore acts
    // after the uploader has built this request but before the store has seen it.
    if (before) before(request);
    // The request arrives as const, so the CA file is set on a copy.
    http::Request trusted = request;
    trusted.ca_file = path;
    return http::perform(trusted);
  };
  return env;
}

TEST(XunleiOssSignature, HeaderSignatureAndDate) {
  // HMAC-SHA1("key", "POST\n\n\nTue, 16 Dec 2025 00:00:00 GMT\nx-oss-security-token:tok\n/b/k?uploads"), Base64.
  const std::string to_sign = "POST\n\n\nTue, 16 Dec 2025 00:00:00 GMT\nx-oss-security-token:tok\n/b/k?uploads";
  // 1765843200000 ms is exactly 20438 days after the epoch, hence midnight. The next value lies
  // one second before 1 March 2024, so it checks both the leap day and the last second of a day.
  EXPECT_EQ(http_date(1765843200000), "Tue, 16 Dec 2025 00:00:00 GMT");
  EXPECT_EQ(http_date(1709251199000), "Thu, 29 Feb 2024 23:59:59 GMT");
  // The token header goes in with mixed case and padding but must be signed as lower-case name and
  // trimmed value. The Content-Type in the header list must leave no trace in the signed text: the
  // type line there comes from the separate, empty argument.
  const std::string header =
      sign_oss_request("AK", "key", "POST", "", "", "Tue, 16 Dec 2025 00:00:00 GMT",
                       {{"X-OSS-Security-Token", " tok "}, {"Content-Type", "x"}}, "/b/k?uploads");
  // The openssl tool computes the expected value independently of the code under test. Single
  // quotes carry the line breaks through the shell unchanged, and printf uses the text as its
  // format, so it must contain no percent sign or quote.
  FILE* pipe = ::popen(("printf '%s' '" + std::string(to_sign) +
                        "' | openssl dgst -sha1 -hmac key -binary | openssl base64")
                           .c_str(),
                       "r");
  ASSERT_NE(pipe, nullptr);
  // A SHA-1 digest is 20 bytes, which is 28 Base64 characters and a line break, so one read into
  // this buffer holds the whole answer.
  char buf[128] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, pipe);
  ::pclose(pipe);
  std::string expected(buf, n);
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  EXPECT_EQ(header, "OSS AK:" + expected);
}

TEST(XunleiCreateUpload, RepliesBecomeCredentials) {
  XunleiSetup x;
  // Only the start of the credential's JSON is compared. The cases are an error reply, a file
  // complete at once (its form address is dropped), a form whose numeric field 3 becomes an empty
  // string, a full resumable reply, and a resumable without params, which counts as absent and
  // fails although the file id is kept.
  struct Case {
    std::string reply, expected_start;
  } cases[] = {
      {R"({"error":"file_name_invalid","error_description":"bad"})",
       R"({"success":false,"message":"建文件失败: {\"error\":\"file_name_invalid\",\"error_description\":\"bad\"}","complete":false,"file_id":"","phase":"")"},
      {R"({"file":{"id":"f1","phase":"PHASE_TYPE_COMPLETE"},"form":{"url":"https://x/"},"upload_type":"UPLOAD_TYPE_FORM"})",
       R"({"success":true,"message":null,"complete":true,"file_id":"f1","phase":"PHASE_TYPE_COMPLETE","upload_type":"UPLOAD_TYPE_FORM","form_url":"","form_fields":{},"oss_provider":"")"},
      {R"({"file":{"id":"f2","phase":"PHASE_TYPE_PENDING"},"form":{"url":"https://up/","multi_parts":{"key":"k","n":3}},"resumable":{"params":{"endpoint":"e"}}})",
       R"({"success":true,"message":null,"complete":false,"file_id":"f2","phase":"PHASE_TYPE_PENDING","upload_type":"","form_url":"https://up/","form_fields":{"key":"k","n":""},"oss_provider":"","oss_access_key_id":"","oss_access_key_secret":"","oss_security_token":"","oss_bucket":"","oss_endpoint":"")"},
      {R"({"file":{"id":"f3"},"form":{"url":""},"resumable":{"provider":"PROVIDER_ALIYUN","params":{"access_key_id":"a","access_key_secret":"s","security_token":"t","bucket":"b","endpoint":"e","region":"r","key":"k"}},"upload_type":"UPLOAD_TYPE_RESUMABLE"})",
       R"({"success":true,"message":null,"complete":false,"file_id":"f3","phase":"","upload_type":"UPLOAD_TYPE_RESUMABLE","form_url":"","form_fields":{},"oss_provider":"PROVIDER_ALIYUN","oss_access_key_id":"a","oss_access_key_secret":"s","oss_security_token":"t","oss_bucket":"b","oss_endpoint":"e","oss_region":"r","oss_key":"k"})"},
      {R"({"file":{"id":"f4"},"resumable":{"provider":"p"}})",
       R"({"success":false,"message":"未返回 form/resumable 且非秒传: {\"file\":{\"id\":\"f4\"},\"resumable\":{\"provider\":\"p\"}}","complete":false,"file_id":"f4")"},
  };
  for (const auto& c : cases) {
    x.fake.queue("/drive/v1/files", c.reply);
    // The upload type is left empty on purpose: the body check after the loop shows that it is
    // then sent as UPLOAD_TYPE_FORM.
    auto made = create_upload(x.env, x.access_token, x.device_id, "", "a.txt", "ABC", "0", "");
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_TRUE(json_text(*made).starts_with(c.expected_start)) << json_text(*made);
  }
  // The body is compared as text, which pins the member order as well as the values, and shows
  // that the size travels as a string.
  const auto sent = x.fake.requests_to("/drive/v1/files").at(0);
  EXPECT_EQ(sent.body, R"({"hash":"ABC","kind":"drive#file","name":"a.txt","parent_id":"","size":"0","space":"",)"
                       R"("upload_type":"UPLOAD_TYPE_FORM"})");
  EXPECT_EQ(*sent.header("Content-Type"), "application/json");
  // An HTML error page must surface as a parse failure in the result's error, not as a credential
  // with success set to false like the JSON error above.
  x.fake.queue("/drive/v1/files", "<html>502</html>", 502);
  auto html = create_upload(x.env, x.access_token, x.device_id, "p", "a.txt", "ABC", "9", "UPLOAD_TYPE_RESUMABLE");
  ASSERT_FALSE(html.ok());
  EXPECT_TRUE(html.error().starts_with("create upload 解析失败: ")) << html.error();
  // The last recorded request is the one with an explicit type, which must pass through unchanged.
  EXPECT_EQ(Json::parse(x.fake.requests_to("/drive/v1/files").back().body)["upload_type"], "UPLOAD_TYPE_RESUMABLE");
}

TEST(XunleiOssPostObject, PostsOnlyToTheAddressIssuedForThatFile) {
  testing::ObjectStoreCa ca;
  ASSERT_TRUE(ca.ok()) << "openssl could not make the test certificates";
  fakes::XunleiObjectStore store(ca.tls());
  XunleiSetup x;
  lumdra::testing::TempDir dir;
  const std::string file = (dir / "a.txt").string();
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // next line hashes it.
  std::ofstream(file) << "hello form";
  auto hashed = hash_for_upload(file);
  ASSERT_TRUE(hashed.ok()) << hashed.error();
  // The bucket is the first label of the host name, which is how the object later appears under
  // "/bkt/" in the store.
  const std::string url = "https://bkt.localhost:" + std::to_string(store.port()) + "/";
  // The queued reply replaces the drive fake's own answer, so the issued form points at the TLS
  // store instead of at the drive fake.
  x.fake.queue("/drive/v1/files", Json{{"file", {{"id", "f9"}}}, {"form", {{"url", url}, {"multi_parts", {{"key", "u/a.txt"}, {"policy", "p"}}}}}}.dump());
  auto made = create_upload(x.env, x.access_token, x.device_id, "", "a.txt", hashed->gcid, "10", "");
  ASSERT_TRUE(made.ok() && made->success) << json_text(*made);

  const DriveHttp env = trusting(ca);
  // One pair has the right file with a different address, the other the right address with a file
  // that was not announced. The test never creates b.txt, yet the same refusal is expected for it.
  for (const auto& [other_url, other_file] : {std::pair{url + "elsewhere", file}, std::pair{url, (dir / "b.txt").string()}}) {
    auto refused = post_issued_object(env, other_url, made->form_fields, other_file, "");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "PostObject 拒绝: 上传地址不是为该文件建文件时返回的地址");
  }
  // Both refusals must happen before any request leaves. They also must not use up the address,
  // since the matching post below still succeeds with it.
  EXPECT_TRUE(store.requests().empty());

  auto posted = post_issued_object(env, url, made->form_fields, file, "text/plain");
  ASSERT_TRUE(posted.ok()) << posted.error();
  EXPECT_EQ(*posted, "");
  // The object name joins the bucket from the host with the key from the form fields.
  EXPECT_EQ(store.objects().at("/bkt/u/a.txt"), "hello form");
  // Exact equality shows that the issued fields arrive unchanged and that the store records no
  // others beside them.
  EXPECT_EQ(store.forms().at(0), (std::map<std::string, std::string>{{"key", "u/a.txt"}, {"policy", "p"}}));
  EXPECT_FALSE(post_issued_object(env, url, made->form_fields, file, "").ok());  // used once
}

TEST(XunleiFakeLog, ABinaryUploadStaysReadableAndTheFakeKeepsAnswering) {
  XunleiSetup x;
  lumdra::testing::TempDir dir;
  const std::string file = (dir / "pic.bin").string();
  // The length 4 is needed because the literal contains a zero byte: without it the string would
  // end after two bytes. The byte 0xff can't occur in UTF-8, so this content can't be placed in a
  // JSON log as plain text.
  const std::string bytes = std::string("\xff\xd8\x00\x80", 4) + random_bytes(300);
  std::ofstream(file, std::ios::binary) << bytes;
  auto hashed = hash_for_upload(file);
  ASSERT_TRUE(hashed.ok()) << hashed.error();
  // Nothing is queued here, so the fake drive answers by itself and the form address it issues
  // leads back to the same fake.
  auto made = create_upload(x.env, x.access_token, x.device_id, "", "pic.bin", hashed->gcid, hashed->size, "");
  ASSERT_TRUE(made.ok() && made->success) << json_text(*made);
  auto posted = post_issued_object(oss_env(), made->form_url, made->form_fields, file, "");
  ASSERT_TRUE(posted.ok()) << posted.error();

  http::Request get;
  get.url = x.fake.address() + "/__fake/requests";
  http::Outcome log = http::perform(get);
  ASSERT_TRUE(log.ok()) << log.failure.message;
  ASSERT_EQ(log.response->status, 200);
  const Json all = Json::parse(log.response->body);
  const auto post = std::find_if(all.begin(), all.end(), [](const Json& r) {
    return r["target"].get<std::string>().starts_with("/__upload/");
  });
  ASSERT_NE(post, all.end());
  // The logged body is the posted form with the file inside it, so the file's bytes are searched
  // for rather than compared with the whole body.
  auto raw = base64::decode((*post)["body_base64"].get<std::string>());
  ASSERT_TRUE(raw.ok());
  EXPECT_NE(raw->find(bytes), std::string::npos);

  // A normal call after the log was read shows that the binary entry did not stop the fake from
  // serving.
  auto listed = drive_list(x.env, x.access_token, x.device_id, "");
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_TRUE(listed->success);
}

TEST(XunleiOssPostObject, PostsALocalCopyWhoseNameWasCleanedButRefusesAnotherSize) {
  testing::ObjectStoreCa ca;
  ASSERT_TRUE(ca.ok()) << "openssl could not make the test certificates";
  fakes::XunleiObjectStore store(ca.tls());
  XunleiSetup x;
  lumdra::testing::TempDir dir;
  const std::string copy = (dir / "CON_.txt").string();  // the local copy of the drive's "CON.txt"
  std::ofstream(copy) << "device";
  // This file has the very name used on the drive but holds 11 bytes instead of the announced 6,
  // so a check by name alone would wrongly accept it.
  const std::string grown = (dir / "CON.txt").string();
  std::ofstream(grown) << "device name";
  auto hashed = hash_for_upload(copy);
  ASSERT_TRUE(hashed.ok()) << hashed.error();
  const std::string url = "https://bkt.localhost:" + std::to_string(store.port()) + "/con";
  x.fake.queue("/drive/v1/files", Json{{"file", {{"id", "f7"}}}, {"form", {{"url", url}, {"multi_parts", {{"key", "u/CON.txt"}}}}}}.dump());
  auto made = create_upload(x.env, x.access_token, x.device_id, "", "CON.txt", hashed->gcid, "6", "");
  ASSERT_TRUE(made.ok() && made->success) << json_text(*made);

  const DriveHttp env = trusting(ca);
  // The size mismatch gives the same message as a wrong address. The address stays usable, because
  // the post of the matching copy follows with the same one.
  auto refused = post_issued_object(env, url, made->form_fields, grown, "");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "PostObject 拒绝: 上传地址不是为该文件建文件时返回的地址");
  // The copy is CON_.txt locally and CON.txt on the drive, so the match must not depend on the
  // names being equal.
  auto posted = post_issued_object(env, url, made->form_fields, copy, "text/plain");
  ASSERT_TRUE(posted.ok()) << posted.error();
  EXPECT_EQ(store.objects().at("/bkt/u/CON.txt"), "device");
}

TEST(XunleiOssMultipart, StoresFiveMiBByteForByteWithProgress) {
  testing::ObjectStoreCa ca;
  ASSERT_TRUE(ca.ok()) << "openssl could not make the test certificates";
  fakes::XunleiObjectStore store(ca.tls());
  lumdra::testing::TempDir dir;
  const std::string file = (dir / "big.bin").string();
  const std::string bytes = random_bytes(5 * 1024 * 1024);
  std::ofstream(file, std::ios::binary) << bytes;
  // This target was written by hand and not issued by create_upload. The uploader accepts such a
  // target, so the multipart tests need no drive fake.
  const OssTarget target{"AKID-test", "secret-test", "sts-token", "bkt", store.endpoint(), "up/big.bin"};
  Events events;

  auto done = oss_multipart_upload(trusting(ca), events, target, file);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(*done, "<CompleteMultipartUploadResult><Key>up/big.bin</Key></CompleteMultipartUploadResult>");
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 5 MiB.
  EXPECT_TRUE(store.objects().at("/bkt/up/big.bin") == bytes);
  ASSERT_EQ(events.seen.size(), 3u);
  // Parts are 2 MiB, so 5 MiB goes out as 2 + 2 + 1. After the first part 2097152 of 5242880 bytes
  // are done, which is 40 percent, then 80, then 100.
  const double percentages[] = {40, 80, 100};
  const std::uint64_t uploaded[] = {2097152, 4194304, 5242880};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events.seen[i].first, "xunlei-upload-progress");
    const Json& p = events.seen[i].second;
    EXPECT_EQ(testing::member_order(p.dump()), (std::vector<std::string>{"file_path", "percentage", "total", "uploaded"}));
    EXPECT_EQ(p["file_path"], file);
    EXPECT_DOUBLE_EQ(p["percentage"].get<double>(), percentages[i]);
    EXPECT_EQ(p["total"], 5242880u);
    EXPECT_EQ(p["uploaded"], uploaded[i]);
  }
  const auto requests = store.requests();
  // One request to initiate, three parts and one to complete.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].target, "/up/big.bin?uploads");
  EXPECT_EQ(requests[2].target, "/up/big.bin?partNumber=2&uploadId=up-1");
  // The last part carries what is left: 5242880 - 2 * 2097152 = 1048576 bytes.
  EXPECT_EQ(requests[3].body_size, 1048576u);
  ASSERT_NE(requests[4].header("Content-Type"), nullptr);
  EXPECT_EQ(*requests[4].header("Content-Type"), "application/xml");
  ASSERT_NE(requests[4].header("Date"), nullptr);
  EXPECT_EQ(*requests[4].header("Date"), "Tue, 16 Dec 2025 00:00:00 GMT");
  EXPECT_TRUE(requests[4].body.starts_with("<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\""))
      << requests[4].body;
}

TEST(XunleiOssMultipart, AllRequestsOfAnUploadTravelOverOneConnection) {
  testing::ObjectStoreCa ca;
  ASSERT_TRUE(ca.ok()) << "openssl could not make the test certificates";
  fakes::XunleiObjectStore store(ca.tls());
  lumdra::testing::TempDir dir;
  const std::string file = (dir / "nine.bin").string();
  // The extra byte makes the size 9437185: four full parts take 8388608 bytes and the fifth takes
  // the remaining 1048577.
  const std::string bytes = random_bytes(9 * 1024 * 1024 + 1);
  std::ofstream(file, std::ios::binary) << bytes;
  Events events;

  auto done = oss_multipart_upload(trusting(ca), events, {"AKID-test", "secret-test", "sts-token", "bkt",
                                                          store.endpoint(), "up/nine.bin"}, file);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(store.objects().at("/bkt/up/nine.bin") == bytes);
  ASSERT_EQ(events.seen.size(), 5u);
  EXPECT_EQ(events.seen.back().second["uploaded"], bytes.size());
  EXPECT_EQ(store.requests().size(), 7u);  // initiate, five parts, complete
  // Seven requests over one connection means that it is reused from the initiating request through
  // to completion. A fresh store keeps other uploads out of this count.
  EXPECT_EQ(store.connections(), 1u);
}

TEST(XunleiOssMultipart, APartsProgressIsToldOnceTheNextPartIsUnderWay) {
  testing::ObjectStoreCa ca;
  ASSERT_TRUE(ca.ok()) << "openssl could not make the test certificates";
  fakes::XunleiObjectStore store(ca.tls());
  lumdra::testing::TempDir dir;
  const std::string file = (dir / "f.bin").string();
  std::ofstream(file, std::ios::binary) << random_bytes(5 * 1024 * 1024);
  // How many requests had gone out when each progress event came.
  std::size_t sent = 0;
  // A class declared inside a function can't use that function's local variables, so the counter
  // is reached through a pointer, which must be set before the upload starts.
  struct SentAtEvent : runtime::EventSink {
    const std::size_t* sent = nullptr;
    std::vector<std::size_t> seen;
    void emit(const std::string&, const Json&) override { seen.push_back(*sent); }
  } events;
  events.sent = &sent;
  // The counter rises before the request is performed, so the numbers mean requests begun, not
  // requests answered.
  const DriveHttp env = trusting(ca, [&](const http::Request&) { ++sent; });

  auto done = oss_multipart_upload(env, events, {"AKID-test", "secret-test", "sts-token", "bkt", store.endpoint(), "k"},
                                   file);
  ASSERT_TRUE(done.ok()) << done.error();
  // Initiate and parts 1 and 2 before part 1's progress; part 3 before part
  // 2's; the last part's progress before the complete request.
  EXPECT_EQ(events.seen, (std::vector<std::size_t>{3, 4, 4}));
  EXPECT_EQ(sent, 5u);
}

TEST(XunleiOssMultipart, AFileThatChangesDuringTheUploadIsNeverCompleted) {
  testing::ObjectStoreCa ca;
  ASSERT_TRUE(ca.ok()) << "openssl could not make the test certificates";
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
    std::string error;
  } cases[] = {
      {"grows",
       [](const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::app) << "0123456789"; },
       "文件在上传过程中变大（开始时 5242880 字节，现在 5242890 字节），上传已停止，请在文件不再变化后重新上传"},
      {"is rewritten in place",
       [](const std::string& path) {
         // Opening for both reading and writing keeps the existing content, so seven bytes are
         // overwritten and the size stays the same. A plain output stream would cut the file short
         // and test a change of size instead.
         std::fstream(path, std::ios::binary | std::ios::in | std::ios::out) << "changed";
         // The access time is left alone and the modification time is set to a fixed second far
         // from the time of writing, so the change shows even on a file system with coarse
         // timestamps.
         const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       },
       "文件在上传过程中被修改（修改时间已变），上传已停止，请在文件不再变化后重新上传"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new store for each case makes the checks for stored objects and for the last request speak
    // about this case alone.
    fakes::XunleiObjectStore store(ca.tls());
    lumdra::testing::TempDir dir;
    const std::string file = (dir / "f.bin").string();
    std::ofstream(file, std::ios::binary) << random_bytes(5 * 1024 * 1024);
    Events events;
    int puts = 0;
    const DriveHttp env = trusting(ca, [&](const http::Request& r) {
      // The change is made just before the second of three parts is sent, when the upload is
      // already under way. Appending ten digits takes the size from 5242880 to 5242890, as the
      // expected message says.
      if (r.method == "PUT" && ++puts == 2) c.change(file);
    });
    auto changed = oss_multipart_upload(env, events, {"AKID-test", "secret-test", "sts-token", "bkt",
                                                      store.endpoint(), "k"}, file);
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error(), c.error);
    // Two of the three progress events come; the one for 100 percent must not.
    EXPECT_EQ(events.seen.size(), 2u);
    EXPECT_TRUE(store.objects().empty());
    // The last request is still a part, so no completing request followed and the store never
    // assembled an object.
    EXPECT_EQ(store.requests().back().method, "PUT");
  }
}

// A file changed after its upload was created, the way a page that hashes,
// creates and uploads seconds apart meets it: grown, or rewritten in place
// at the same size. The rewrite is given a later modification time, as
// time passes between the steps; the file system clock may not have ticked
// since the hash in a test.
struct Change {
  const char* what;
  std::function<void(const std::string&)> apply;
};
// The order is relied on: the tests below keep arrays of expected messages with the same indexes,
// so a new change needs a new message in each of them.
const Change kChanges[] = {
    {"grown", [](const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::app) << std::string(5000, 'x'); }},
    {"rewritten at the same size",
     [](const std::string& path) {
       // Nine bytes are written over the start without truncation, so only the content and the
       // modification time differ.
       std::fstream(path, std::ios::binary | std::ios::in | std::ios::out) << "rewritten";
       const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
       ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
     }},
};

// The stateful drive fake with its object store: hashes a file, creates its
// upload (form below 16 MiB, resumable above) and keeps what came back.
struct AnnouncedUpload {
  // Declared first, so it is built before the servers that use its certificates and destroyed
  // after them.
  testing::ObjectStoreCa ca;
  std::unique_ptr<fakes::XunleiObjectStore> store;
  std::unique_ptr<XunleiSetup> x;
  lumdra::testing::TempDir dir;
  AnnouncedUpload() {
    store = std::make_unique<fakes::XunleiObjectStore>(ca.tls());
    // The store must already be listening, because its endpoint is handed to the drive fake, which
    // puts it into the resumable credentials it issues.
    x = std::make_unique<XunleiSetup>(fakes::XunleiFakeOptions{.resumable_endpoint = store->endpoint()});
  }
  UploadCredential create(const std::string& path, std::size_t size) {
    std::string bytes = random_bytes(size);
    // Replacing as many bytes as the path is long keeps the size, provided that the size is at
    // least the path's length. Without this step two files of equal size would be identical, since
    // random_bytes repeats itself.
    bytes.replace(0, path.size(), path);  // content of its own: no instant upload
    std::ofstream(path, std::ios::binary) << bytes;
    auto hashed = hash_for_upload(path);
    EXPECT_TRUE(hashed.ok()) << hashed.error();
    // 10240 bytes takes the form way and 17825792 bytes the resumable way; exactly 16 MiB is
    // resumable too.
    const char* type = size >= 16 * 1024 * 1024 ? "UPLOAD_TYPE_RESUMABLE" : "UPLOAD_TYPE_FORM";
    auto made = create_upload(x->env, x->access_token, x->device_id, "", fs::path(path).filename().string(),
                              hashed->gcid, hashed->size, type);
    EXPECT_TRUE(made.ok() && made->success) << (made.ok() ? json_text(*made) : made.error());
    // Fatal assertions can't be used in a function that returns a value, so a failed creation is
    // reported and then yields an empty credential.
    return made.ok() ? *made : UploadCredential{};
  }
  // The form address belongs to the drive fake, so the default environment is enough here, while
  // parts() talks to the TLS store and needs the test CA.
  Result<std::string> post(const UploadCredential& c, const std::string& path) {
    return post_issued_object(oss_env(), c.form_url, c.form_fields, path, "");
  }
  // The progress events are dropped. The target's members are filled by position, and swapping two
  // of these strings would still compile.
  Result<std::string> parts(const UploadCredential& c, const std::string& path) {
    Events events;
    return oss_multipart_upload(trusting(ca), events,
                                {c.oss_access_key_id, c.oss_access_key_secret, c.oss_security_token, c.oss_bucket,
                                 c.oss_endpoint, c.oss_key},
                                path);
  }
};

TEST(XunleiAnnouncedUpload, AFileChangedAfterItsFormWasIssuedIsNeverPosted) {
  AnnouncedUpload u;
  ASSERT_TRUE(u.ca.ok()) << "openssl could not make the test certificates";
  const std::string kept = (u.dir / "kept.bin").string();
  const UploadCredential first = u.create(kept, 10240);
  ASSERT_FALSE(first.form_url.empty());
  auto posted = u.post(first, kept);
  ASSERT_TRUE(posted.ok()) << posted.error();
  // An unchanged file must go through first, so that the refusals below can't come from a setup in
  // which no post works.
  EXPECT_EQ(u.x->fake.item(first.file_id)->size, "10240");
  EXPECT_EQ(u.x->fake.children("").size(), 1u);

  // 10240 bytes plus the 5000 appended ones gives 15240. Growth is reported by size, while the
  // rewrite of equal size can only be noticed by its modification time.
  const std::string errors[] = {"PostObject 拒绝: 文件在建文件后已改变（建文件时 10240 字节，现在 15240 字节），请重新上传",
                                "PostObject 拒绝: 文件在建文件后已被修改（修改时间已变），请重新上传"};
  for (std::size_t i = 0; i < std::size(kChanges); ++i) {
    SCOPED_TRACE(kChanges[i].what);
    const std::string path = (u.dir / ("f" + std::to_string(i) + ".bin")).string();
    const UploadCredential made = u.create(path, 10240);
    kChanges[i].apply(path);
    auto refused = u.post(made, path);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), errors[i]);
    // The form address contains the file id, so this proves that no bytes were sent for this
    // particular file.
    EXPECT_TRUE(u.x->fake.requests_to("/__upload/" + made.file_id).empty());
  }
  // Only the unchanged file is whole; the drive holds the others as the empty files their creation made.
  std::vector<std::pair<std::string, bool>> held;
  // A pending entry already shows its announced size of 10240, so the size alone can't tell it
  // from a finished one and the flag is compared as well.
  for (const auto& item : u.x->fake.children("")) held.emplace_back(item.size, item.pending);
  EXPECT_EQ(held, (std::vector<std::pair<std::string, bool>>{{"10240", false}, {"10240", true}, {"10240", true}}));
}

TEST(XunleiAnnouncedUpload, AFileChangedAfterItsResumableUploadWasCreatedIsNeverSent) {
  AnnouncedUpload u;
  ASSERT_TRUE(u.ca.ok()) << "openssl could not make the test certificates";
  const std::size_t size = 17825792;  // 17 MiB: the resumable way
  // 17825792 + 5000 = 17830792 for the file that grew.
  const std::string errors[] = {"文件在建文件后已改变（建文件时 17825792 字节，现在 17830792 字节），请重新上传",
                                "文件在建文件后已被修改（修改时间已变），请重新上传"};
  for (std::size_t i = 0; i < std::size(kChanges); ++i) {
    SCOPED_TRACE(kChanges[i].what);
    const std::string path = (u.dir / ("f" + std::to_string(i) + ".bin")).string();
    const UploadCredential made = u.create(path, size);
    // The object key is derived from the file id, so two created files have different targets.
    ASSERT_EQ(made.oss_key, "up/" + made.file_id);
    kChanges[i].apply(path);
    auto refused = u.parts(made, path);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), errors[i]);
  }
  // Still empty after both changes: the check comes before even the initiating request.
  EXPECT_TRUE(u.store->requests().empty());

  // The unchanged file goes up; another file is refused for its target.
  const std::string kept = (u.dir / "kept.bin").string();
  const std::string other = (u.dir / "other.bin").string();
  // This file has the announced size but was neither hashed nor given an upload, so the refusal
  // has to rest on the target belonging to another file.
  std::ofstream(other, std::ios::binary) << random_bytes(size);
  const UploadCredential made = u.create(kept, size);
  auto wrong = u.parts(made, other);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "OSS 拒绝: 上传目标不是为该文件建文件时返回的目标");
  EXPECT_TRUE(u.store->requests().empty());
  // The refused attempt must leave the target usable for the file it was issued for.
  auto sent = u.parts(made, kept);
  ASSERT_TRUE(sent.ok()) << sent.error();
  std::ifstream in(kept, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. The file is read back because create() does not return the bytes it wrote.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(u.store->objects().at("/bkt/" + made.oss_key) == bytes);
}

TEST(XunleiOssMultipart, ACompletedTargetIsRefusedWithNothingSent) {
  AnnouncedUpload u;
  ASSERT_TRUE(u.ca.ok()) << "openssl could not make the test certificates";
  const std::string refusal = "OSS 拒绝: 上传目标已完成上传，不再重复上传";
  // A target the upload creation handed out, and one given by hand.
  const std::string kept = (u.dir / "kept.bin").string();
  const UploadCredential made = u.create(kept, 17825792);
  ASSERT_TRUE(u.parts(made, kept).ok());
  const std::string by_hand = (u.dir / "hand.bin").string();
  std::ofstream(by_hand, std::ios::binary) << random_bytes(3 * 1024 * 1024);
  UploadCredential hand = made;
  // Only the key changes, which is enough to make it a target that no creation announced; the
  // credentials stay valid for the store.
  hand.oss_key = "up/by-hand.bin";
  ASSERT_TRUE(u.parts(hand, by_hand).ok());
  // Counted after both uploads have finished, so any later growth would have to come from the
  // repeated attempts.
  const std::size_t sent = u.store->requests().size();

  for (const auto& [target, path] : {std::pair{made, kept}, std::pair{hand, by_hand}}) {
    SCOPED_TRACE(target.oss_key);
    auto again = u.parts(target, path);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), refusal);
  }
  EXPECT_EQ(u.store->requests().size(), sent);

  // The same target announced again by a new upload creation goes up once more.
  auto rehashed = hash_for_upload(by_hand);
  ASSERT_TRUE(rehashed.ok()) << rehashed.error();
  // A new announcement lifts the mark of completion from this target. It is recorded directly
  // here, with the same endpoint, bucket and key that the upload uses.
  record_announcement(oss_target(hand.oss_endpoint, hand.oss_bucket, hand.oss_key), rehashed->gcid, rehashed->size);
  EXPECT_TRUE(u.parts(hand, by_hand).ok());
}

TEST(XunleiOssMultipart, FailuresStopBeforeComplete) {
  testing::ObjectStoreCa ca;
  ASSERT_TRUE(ca.ok()) << "openssl could not make the test certificates";
  fakes::XunleiObjectStore store(ca.tls());
  lumdra::testing::TempDir dir;
  const std::string file = (dir / "f.bin").string();
  std::ofstream(file, std::ios::binary) << random_bytes(5 * 1024 * 1024);
  Events events;

  // A wrong secret: the store refuses the signature.
  auto refused = oss_multipart_upload(trusting(ca), events,
                                      {"AKID-test", "wrong", "sts-token", "bkt", store.endpoint(), "failing"}, file);
  ASSERT_FALSE(refused.ok());
  // The message carries the step, the status and the store's answer, so the cause can be read from
  // the result alone.
  EXPECT_EQ(refused.error(),
            "OSS InitiateMultipartUpload 失败 403 Forbidden: <Error><Code>SignatureDoesNotMatch</Code></Error>");

  // The file shrinks after its first part: the upload fails and is never completed.
  int puts = 0;
  const DriveHttp env = trusting(ca, [&](const http::Request& r) {
    // The file is cut to 3 MiB while the first part goes out. That part covers the first 2 MiB and
    // is unaffected; the second wants bytes up to 4 MiB and runs out at 3145728.
    if (r.method == "PUT" && ++puts == 1) fs::resize_file(file, 3 * 1024 * 1024);
  });
  // The key is the one from the refused attempt: an upload that failed does not count as
  // completed, so its target may be tried again.
  auto short_file = oss_multipart_upload(env, events, {"AKID-test", "secret-test", "sts-token", "bkt", store.endpoint(), "failing"}, file);
  ASSERT_FALSE(short_file.ok());
  EXPECT_EQ(short_file.error(), "读取分片失败: 文件在 3145728 字节处结束，短于开始时的 5242880 字节");
  // The event list is shared with the refused upload above, which told no progress; the single
  // event belongs to the first part here.
  EXPECT_EQ(events.seen.size(), 1u);
  EXPECT_TRUE(store.objects().empty());
  EXPECT_EQ(store.requests().back().method, "PUT");
}

}  // namespace
}  // namespace lumdra::drives::xunlei
