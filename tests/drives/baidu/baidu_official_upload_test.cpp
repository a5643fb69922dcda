/*
 * Tests the two steps of the official upload: asking which server should take a file, then sending
 * a byte range of that file to it as a multipart form and getting its md5 back. One fake server is
 * shared by the suite, while each test clears it and writes its own local file. The expected
 * values come from the same bytes kept in memory, so what the fake received can be compared with
 * the range that was asked for.
 */
#include "drives/baidu/baidu_official_upload.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/digests.hpp"
#include "drives/support/signin_support.hpp"
#include "drives/support/upload_test_support.hpp"
#include "fakes/form_parts.hpp"
#include "fakes/raw_http_server.hpp"
#include "fakes/upload_services_fake.hpp"
#include "platform/support/temp_dir.hpp"

namespace lumdra::drives {
namespace {

using fakes::form_pairs;
using fakes::parse_multipart;
using fakes::respond;
using fakes::UploadServicesFake;
using testing::EndpointsScope;
using testing::pattern_bytes;
using testing::TempDir;
using testing::write_bytes;

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

// Gives the md5 that a slice reply should carry, computed from the test's own copy of the bytes.
std::string md5_of(std::string_view bytes) {
  Md5Sha1 digests;
  digests.update(bytes);
  return digests.finish().md5;
}

class BaiduOfficialUpload : public ::testing::Test {
 protected:
  // The fake is started once for the suite. It has to exist before a fixture is built, because
  // fake_ binds to it as a reference.
  static void SetUpTestSuite() { shared_ = std::make_unique<UploadServicesFake>(); }
  static void TearDownTestSuite() { shared_.reset(); }

  BaiduOfficialUpload() : scope_(fake_.endpoints()) {
    // Drops what an earlier test left on the shared fake; without this, a check that no request
    // was sent could see old ones.
    fake_.clear();
    env_.request_timeout = std::chrono::seconds(10);
    // One byte more than 4 MiB, 4194305 bytes, so the file does not end on a round boundary.
    content_ = pattern_bytes((4u << 20) + 1);
    write_bytes(file_, content_);
  }

  static inline std::unique_ptr<UploadServicesFake> shared_;
  UploadServicesFake& fake_ = *shared_;
  EndpointsScope scope_;
  TempDir dir_;
  std::filesystem::path file_ = dir_ / "slice.bin";
  std::string content_;
  DriveHttp env_;
};

TEST_F(BaiduOfficialUpload, LocateEncodesThePathAndPrefersAnHttpsServer) {
  // The path and the upload id are both percent-encoded: a slash becomes %2F, a space %20, and a
  // plus %2B, since a bare plus may be read as a space in a query.
  const auto origin = official_locate_upload(env_, "tok", "/我的 资源/a+b.txt", "N1-abc/=");
  ASSERT_TRUE(origin.ok()) << origin.error();
  EXPECT_EQ(*origin, "https://" + fake_.authority("baidu_pcs_upload"));
  const auto sent = fake_.requests().back();
  EXPECT_EQ(sent.target,
            "/rest/2.0/pcs/file?method=locateupload&appid=250528&access_token=tok"
            "&path=%2F%E6%88%91%E7%9A%84%20%E8%B5%84%E6%BA%90%2Fa%2Bb.txt&uploadid=N1-abc%2F%3D&upload_version=2.0");
  EXPECT_EQ(*sent.header("User-Agent"), kUserAgent);
}

TEST_F(BaiduOfficialUpload, LocateFallsBackInItsOrder) {
  const std::string own = fake_.address("baidu_pcs_upload");
  const struct {
    std::string reply;
    std::string origin;
  } cases[] = {
      {R"({"servers":[{"server":"http://a.example//"},{"server":"http://b.example"}]})", "http://a.example"},
      {R"({"servers":[{"server":"HTTPS://c.example/"},{"server":"https://d.example/"}]})", "https://d.example"},
      {R"({"error_code":31045,"error_msg":"access token invalid"})", own},
      {R"({"servers":[]})", own},
      {R"({"servers":[{"host":"x"},{"server":"https://e.example"}]})", "https://e.example"},
      {R"({"servers":[{"server":7}]})", own},
      {R"({"servers":"https://f.example"})", own},
  };
  for (const auto& c : cases) {
    fake_.queue("/rest/2.0/pcs/file", respond(200, {}, c.reply));
    const auto origin = official_locate_upload(env_, "tok", "/a", "u");
    ASSERT_TRUE(origin.ok()) << origin.error();
    EXPECT_EQ(*origin, c.origin) << c.reply;
  }
  fake_.queue("/rest/2.0/pcs/file", respond(200, {}, "<html>"));
  const auto garbled = official_locate_upload(env_, "tok", "/a", "u");
  ASSERT_FALSE(garbled.ok());
  EXPECT_TRUE(garbled.error().starts_with("locateupload 响应解析失败: ")) << garbled.error();
}

TEST_F(BaiduOfficialUpload, ASliceCarriesExactlyItsRangeToTheChosenHost) {
  // Spaces and trailing slashes are trimmed from the host first, so a value made only of these
  // counts as empty and falls back to the default host.
  const struct {
    std::string upload_host;
    std::string host;  // where the slice must land
  } cases[] = {
      {"", fake_.authority("baidu_pcs_upload")},
      {"   ", fake_.authority("baidu_pcs_upload")},
      {"  //  ", fake_.authority("baidu_pcs_upload")},
      {" " + fake_.address("baidu_pcs_upload_node") + "/// ", fake_.authority("baidu_pcs_upload_node")},
  };
  std::uint32_t partseq = 0;
  for (const auto& c : cases) {
    // An empty host means the PCS upload host over its own scheme (the fake's is http).
    const std::uint64_t offset = partseq * 1000;
    // Offsets run 0, 1000, 2000 and 3000, so the slices overlap and the offset cannot be derived
    // from the part number and slice length. The last slice runs exactly to the end of the file:
    // 4194305 - 3000 = 4191305 bytes.
    const std::uint64_t length = partseq == 3 ? content_.size() - offset : 4096;
    const auto md5 = official_upload_slice(env_, "tok", c.upload_host, "/up 目录/f.bin", "UP/1", partseq,
                                           file_.string(), offset, length);
    ASSERT_TRUE(md5.ok()) << c.upload_host << ": " << md5.error();
    const std::string expected = content_.substr(offset, length);
    EXPECT_EQ(*md5, md5_of(expected));
    EXPECT_EQ(fake_.slice("UP/1", static_cast<int>(partseq)), expected);

    const auto sent = fake_.requests().back();
    // The Host header shows which of the fake's services was addressed.
    EXPECT_EQ(*sent.header("Host"), c.host);
    EXPECT_EQ(sent.target, "/rest/2.0/pcs/superfile2?method=upload&access_token=tok&type=tmpfile"
                           "&path=%2Fup%20%E7%9B%AE%E5%BD%95%2Ff.bin&uploadid=UP%2F1&partseq=" +
                               std::to_string(partseq));
    const auto parts = parse_multipart(*sent.header("Content-Type"), sent.body);
    ASSERT_TRUE(parts.has_value());
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ((*parts)[0].name, "file");
    // The part has a name and a content type but no file name.
    EXPECT_EQ((*parts)[0].file_name, std::nullopt);
    EXPECT_EQ((*parts)[0].content_type, "application/octet-stream");
    ++partseq;
  }
}

TEST_F(BaiduOfficialUpload, AnEmptySliceIsSentAsAnEmptyPart) {
  const auto md5 = official_upload_slice(env_, "tok", "", "/a", "u", 0, file_.string(), 5, 0);
  ASSERT_TRUE(md5.ok()) << md5.error();
  // This is the md5 of empty input; a length of zero is a valid slice and is still sent.
  EXPECT_EQ(*md5, "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(fake_.slice("u", 0), "");
}

TEST_F(BaiduOfficialUpload, ASliceTheFileCannotHoldSendsNothing) {
  // From offset 3 MiB only 1048577 bytes remain. The largest length also tests overflow: 3145728 +
  // (2^64 - 1) wraps to 3145727, which lies inside the file, so a check on the plain sum would let
  // it through.
  for (const std::uint64_t length : {std::uint64_t{2} << 20, std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
    const auto md5 = official_upload_slice(env_, "tok", "", "/a", "u", 1, file_.string(), 3u << 20, length);
    ASSERT_FALSE(md5.ok());
    EXPECT_EQ(md5.error(), "读取分片失败: failed to fill whole buffer");
  }
  const auto missing = official_upload_slice(env_, "tok", "", "/a", "u", 1, (dir_ / "none").string(), 0, 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "打开文件失败: No such file or directory (os error 2)");
  // Covers the four calls above: the file is opened and the slice read before a request goes out.
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(BaiduOfficialUpload, ASliceReplyWithoutMd5IsReportedWithItsStart) {
  const std::string long_message(200, 'x');
  const Json error_reply = {{"error_code", 31299}, {"error_msg", "上传失败" + long_message}};
  // The quoted reply is cut to 160 characters, not bytes. Its four Chinese characters take 3 bytes
  // each and the other 156 one each, so the expected cut is at 156 + 12 = 168 bytes, and no
  // character is split.
  const struct {
    std::string reply;
    std::string error;
  } cases[] = {
      {R"({"md5":""})", R"(分片上传未返回 md5: {"md5":""})"},
      {error_reply.dump(), "分片上传未返回 md5: " + (R"({"error_code":31299,"error_msg":"上传失败)" +
                                                    long_message).substr(0, 160 - 4 + 3 * 4)},
  };
  for (const auto& c : cases) {
    fake_.queue("/rest/2.0/pcs/superfile2", respond(200, {}, c.reply));
    const auto md5 = official_upload_slice(env_, "tok", "", "/a", "u", 0, file_.string(), 0, 10);
    ASSERT_FALSE(md5.ok());
    EXPECT_EQ(md5.error(), c.error);
  }
  // A host without a scheme is not blank, so there is no fallback to the default host; it is used
  // as given and the request fails.
  const auto scheme_less = official_upload_slice(env_, "tok", "pcs.example", "/a", "u", 0, file_.string(), 0, 10);
  ASSERT_FALSE(scheme_less.ok());
  EXPECT_TRUE(scheme_less.error().starts_with("superfile2 上传请求失败: ")) << scheme_less.error();
}

}  // namespace
}  // namespace lumdra::drives
