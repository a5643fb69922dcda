/*
 * Runs range downloads against a local RangeServer and checks three things together: the part
 * file, the requests the server saw, and the hash session kept under the caller's id. An accepted
 * answer replaces the part file and feeds the session; a refused one must leave neither behind.
 * Sessions are reached through the shared HashSessionRegistry instance, so the tests that hash use
 * ids of their own.
 */
#include "http/downloads/download_range.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/hash_sessions.hpp"
#include "downloads/support/download_fixtures.hpp"
#include "fakes/range_server.hpp"
#include "platform/support/temp_dir.hpp"

namespace lumdra::http {
namespace {

namespace fs = std::filesystem;
using fakes::RangeServer;
using Fault = RangeServer::Fault;
using testing::digest_hex;
using testing::random_bytes;
using testing::file_bytes;

class RangeToFile : public ::testing::Test {
 protected:
  // Declared before part because part's initializer uses it, and members are initialized in
  // declaration order.
  lumdra::testing::TempDir dir;
  const std::string part = (dir / "part.bin").string();
  const std::string content = random_bytes(20, 1);

  // Presence is read from the success of take_and_finish, not from a plain lookup, so ask once per
  // id and do it last.
  static bool has_session(const std::string& id) {
    return runtime::HashSessionRegistry::instance().take_and_finish(id).ok();
  }
};

TEST_F(RangeToFile, FetchesExactlyTheRange) {
  RangeServer server(content);
  ASSERT_TRUE(download_range(server.url(), {}, 0, 1, part, "").ok());
  EXPECT_EQ(file_bytes(part), content.substr(0, 1));
  // Same part path again: five bytes afterwards, not six, show that a download replaces the old
  // content instead of appending to it.
  ASSERT_TRUE(download_range(server.url(), {}, 7, 5, part, "").ok());
  EXPECT_EQ(file_bytes(part), content.substr(7, 5));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].range, "bytes=0-0");
  // Both ends of a byte range are inclusive: offset 7 with length 5 ends at 7 + 5 - 1 = 11.
  EXPECT_EQ(seen[1].range, "bytes=7-11");
}

TEST_F(RangeToFile, ConsecutiveRangesHashTheWholeFile) {
  RangeServer server(content);
  const std::string id = "range_test_whole";
  ASSERT_TRUE(download_range(server.url(), {}, 0, 10, part, id).ok());
  // The same id carries the session on over bytes 10 to 19, so the digests cover all 20 bytes. The
  // ranges must come in file order, since a digest depends on the sequence of its input.
  ASSERT_TRUE(download_range(server.url(), {}, 10, 10, part, id).ok());
  const auto hashes = runtime::HashSessionRegistry::instance().take_and_finish(id);
  ASSERT_TRUE(hashes.ok()) << hashes.error();
  EXPECT_EQ(hashes->md5, digest_hex("MD5", content));
  EXPECT_EQ(hashes->sha1, digest_hex("SHA1", content));
}

TEST_F(RangeToFile, AnEmptyHashIdHashesNothing) {
  RangeServer server(content);
  ASSERT_TRUE(download_range(server.url(), {}, 0, 4, part, "").ok());
  EXPECT_FALSE(has_session(""));
}

TEST_F(RangeToFile, AcceptsAWholeFileAnswerOnlyWhenItIsTheRange) {
  RangeServer server(content, {.ignore_range = true});
  // A 200 answer carries all 20 bytes. It is acceptable here because offset 0 and length 20 ask
  // for exactly that; the table in the next test holds the refused variants.
  ASSERT_TRUE(download_range(server.url(), {}, 0, content.size(), part, "range_test_200").ok());
  EXPECT_EQ(file_bytes(part), content);
  EXPECT_TRUE(has_session("range_test_200"));
}

TEST_F(RangeToFile, WritesAndHashesNothingUnlessTheAnswerIsTheRange) {
  // Offsets count within the 20 bytes of content, 0 to 19. Offset 20 is therefore just past the
  // end and gets a 416, while 16 with length 8 asks for 16-23 and is answered with 16-19, which is
  // refused because it is shorter than the request.
  const struct {
    const char* name;
    RangeServer::Behaviour behaviour;
    std::uint64_t offset;
    std::uint64_t length;
    std::string error;
  } cases[] = {
      {"403", {.faults = {{.kind = Fault::Kind::status, .status = 403}}}, 0, 4,
       "Range 下载状态码异常: 403 Forbidden"},
      {"past the end", {}, 20, 4, "Range 下载状态码异常: 416 Range Not Satisfiable"},
      {"range ignored", {.ignore_range = true}, 4, 4,
       "Range 响应范围不符: 请求 bytes=4-7，响应 200 OK（未按 Range 返回）"},
      {"whole file longer than the range", {.ignore_range = true}, 0, 4,
       "Range 响应范围不符: 请求 bytes=0-3，响应 200 OK，Content-Length: 20"},
      {"short answer", {.faults = {{.kind = Fault::Kind::short_answer, .bytes = 2}}}, 4, 4,
       "Range 响应范围不符: 请求 bytes=4-7，响应 Content-Range: bytes 4-5/20"},
      {"range past the end of the file", {}, 16, 8,
       "Range 响应范围不符: 请求 bytes=16-23，响应 Content-Range: bytes 16-19/20"},
      {"bytes beyond the range", {.faults = {{.kind = Fault::Kind::extra_bytes, .bytes = 3}}}, 4, 4,
       "读取响应失败: 响应超过 4 字节"},
      {"closed mid-body", {.faults = {{.kind = Fault::Kind::close_after, .bytes = 2}}}, 4, 4, "读取响应失败: "},
      {"no length", {}, 4, 0, "Range 请求失败: 长度必须至少为 1 字节"},
  };
  for (const auto& c : cases) {
    RangeServer server(content, c.behaviour);
    const std::string id = std::string("range_test_") + c.name;
    const auto result = download_range(server.url(), {}, c.offset, c.length, part, id);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_TRUE(result.error().starts_with(c.error)) << c.name << ": " << result.error();
    // The cases share one part path, so a file left behind by one case would also fail the cases
    // after it.
    EXPECT_FALSE(fs::exists(part)) << c.name;
    EXPECT_FALSE(has_session(id)) << c.name;
  }
}

TEST_F(RangeToFile, SendsCallerHeadersAfterTheRange) {
  RangeServer server(content);
  ASSERT_TRUE(download_range_to_file(server.url(), {{"Range", "bytes=0-19"}, {"Cookie", "c=1"}}, 2, 3, part, "").ok());
  EXPECT_EQ(file_bytes(part), content.substr(2, 3));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The caller's Range goes out too but comes second. The file holds bytes 2 to 4, so the range
  // built from offset and length is the one that took effect.
  EXPECT_EQ(seen[0].values("Range"), (std::vector<std::string>{"bytes=2-4", "bytes=0-19"}));
  EXPECT_EQ(seen[0].values("Cookie"), std::vector<std::string>{"c=1"});
}

TEST_F(RangeToFile, ReportsTransportAndFileFailures) {
  std::string url;
  {
    // The server lives only inside this block; afterwards its address has no listener and the
    // connection fails.
    RangeServer gone(content);
    url = gone.url();
  }
  EXPECT_TRUE(download_range(url, {}, 0, 4, part, "").error().starts_with("Range 请求失败: "));
  RangeServer server(content);
  EXPECT_TRUE(download_range(server.url(), {{"Bad Name", "v"}}, 0, 4, part, "").error().starts_with(
      "Range 请求失败: "));
  EXPECT_EQ(download_range(server.url(), {{"X-Note", "a\x01b"}}, 0, 4, part, "").error(),
            "Range 请求失败: X-Note 的请求头值无效");
  EXPECT_EQ(server.requests().size(), 0u) << "refused headers are never sent";
  // The folder "missing" is not created beforehand, so the part file cannot be opened, and the
  // failure must not leave a hash session either.
  const std::string nowhere = (dir / "missing" / "part.bin").string();
  EXPECT_TRUE(download_range(server.url(), {}, 0, 4, nowhere, "range_test_nowhere").error().starts_with(
      "创建分片文件失败: "));
  EXPECT_FALSE(has_session("range_test_nowhere"));
}

}  // namespace
}  // namespace lumdra::http
