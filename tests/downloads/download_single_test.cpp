/*
 * Checks whole-file downloads at two levels: download_single with its options and event sink, and
 * the commands download_file and download_file_with_progress on top of it. Each test starts a
 * local RangeServer with a chosen behaviour, downloads into a temporary folder, then compares the
 * file, the progress events and the headers the server received. The rule running through the
 * failure tests is that the target name appears only for a complete and correct body. Error texts
 * are compared by prefix or in full, so their wording is part of what is checked.
 */
#include "http/downloads/download_single.hpp"
#include "drives/quark/quark_download.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "downloads/support/download_fixtures.hpp"
#include "common/fake_mediator.hpp"
#include "fakes/range_server.hpp"
#include "platform/support/temp_dir.hpp"
#include "runtime/runtime.hpp"

namespace lumdra::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::RangeServer;
using Fault = RangeServer::Fault;
using testing::random_bytes;
using testing::file_bytes;
using drives::download_file;
using drives::download_file_with_progress;

class SingleStream : public ::testing::Test {
 protected:
  lumdra::testing::TempDir dir;
  testing::FakeMediator events;
  // No test creates the folder "sub", so a successful download also shows that missing parent
  // folders are made.
  const std::string target = (dir / "sub" / "file.bin").string();

  std::vector<Json> payloads() const { return events.progress_payloads(); }
};

TEST_F(SingleStream, StreamsTheBodyAndEndsWithAFullEvent) {
  const std::string content = random_bytes(3'000'000, 1);
  RangeServer server(content);
  const auto result = download_single(&events, server.url(), target, {});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(file_bytes(target), content);

  const auto all = payloads();
  ASSERT_FALSE(all.empty());
  const Json& last = all.back();
  // The prefix {"downloaded": is 14 characters long, so this pins the first key of the serialized
  // text, which a lookup by key would not notice.
  EXPECT_EQ(last.dump().substr(0, 14), "{\"downloaded\":");
  EXPECT_EQ(last["downloaded"].get<std::uint64_t>(), content.size());
  EXPECT_EQ(last["total"].get<std::uint64_t>(), content.size());
  EXPECT_EQ(last["percentage"].get<double>(), 100.0);
  EXPECT_GE(last["speed"].get<double>(), 0.0);
  EXPECT_EQ(last["file_path"], target);
}

TEST_F(SingleStream, WithoutALengthEventsCarryNoTotal) {
  // Three blocks a quarter second apart: at least one event on the time rule.
  const std::string content = random_bytes(3 * 256 * 1024, 2);
  // A chunked answer announces no Content-Length, so the downloader cannot know the total while it
  // streams.
  RangeServer server(content, {.chunked_whole = true, .block_delay = 250ms});
  ASSERT_TRUE(download_single(&events, server.url(), target, {}).ok());
  EXPECT_EQ(file_bytes(target), content);
  const auto all = payloads();
  ASSERT_FALSE(all.empty());
  for (const auto& p : all) {
    // An unknown length is reported as total 0 with percentage 0, so a listener must not read 0 as
    // an empty file.
    EXPECT_EQ(p["total"], 0);
    EXPECT_EQ(p["percentage"].get<double>(), 0.0);
  }
}

TEST_F(SingleStream, AnErrorStatusFailsWithTheBodyAndCreatesNoFile) {
  RangeServer server("abc", {.faults = {{.kind = Fault::Kind::status, .status = 404}}});
  const auto result = download_single(&events, server.url(), target, {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "下载失败，HTTP状态码: 404 Not Found，响应内容: fault 404");
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(SingleStream, SendsTheDesktopClientHeadersThenTheCallers) {
  RangeServer server("abc");
  ASSERT_TRUE(download_file(server.url(), target, std::map<std::string, std::string>{{"User-Agent", "caller"}, {"Cookie", "k=v"}}).ok());
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  const auto& r = seen[0];
  const auto agents = r.values("User-Agent");
  // The caller's User-Agent is added after the built-in one and does not replace it. The size is
  // asserted first because both elements are indexed below.
  ASSERT_EQ(agents.size(), 2u);
  EXPECT_TRUE(agents[0].starts_with("Mozilla/5.0 (Windows NT 10.0; Win64; x64)"));
  EXPECT_TRUE(agents[0].ends_with("quark-cloud-drive/3.18.0 Chrome/112.0.5615.165 Electron/24.1.3.8 "
                                  "Safari/537.36 Channel/pckk_other_ch"));
  EXPECT_EQ(agents[1], "caller");
  const std::map<std::string, std::string> expected = {
      {"Host", "127.0.0.1"},
      {"Accept", "*/*"},
      {"Accept-Language", "zh-CN"},
      {"Accept-Encoding", "gzip, deflate, br"},
      {"Referer", "https://pan.quark.cn/"},
      {"Origin", "https://pan.quark.cn"},
      {"Sec-Fetch-Dest", "empty"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Site", "cross-site"},
      {"sec-ch-ua", "\"Not:A-Brand\";v=\"99\", \"Chromium\";v=\"112\""},
      {"sec-ch-ua-mobile", "?0"},
      {"sec-ch-ua-platform", "\"Windows\""},
      {"Cookie", "k=v"},
  };
  // Comparing the whole list of values also catches a header that is sent twice.
  for (const auto& [name, value] : expected) EXPECT_EQ(r.values(name), std::vector<std::string>{value}) << name;
}

TEST_F(SingleStream, DecodesACompressedAnswerBeforeWritingIt) {
  const std::string content = random_bytes(150'000, 3);
  RangeServer server(content, {.gzip = true});
  ASSERT_TRUE(download_single(&events, server.url(), target, {}).ok());
  EXPECT_EQ(file_bytes(target), content);
  // Compression is offered although the caller passed no headers, so decoding cannot depend on the
  // caller having asked for it.
  EXPECT_NE(server.requests().at(0).values("Accept-Encoding"), std::vector<std::string>{});
}

TEST_F(SingleStream, ABrokenTransferLeavesNoFile) {
  const std::string content = random_bytes(500'000, 4);
  // The connection closes after 100,000 of 500,000 bytes, so data has already arrived when the
  // failure is noticed, and it must not stay under the target name.
  RangeServer server(content, {.faults = {{.kind = Fault::Kind::close_after, .bytes = 100'000}}});
  const auto result = download_single(&events, server.url(), target, {});
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("读取数据失败: ")) << result.error();
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(SingleStream, WritesUnderATemporaryNameUntilTheBodyIsComplete) {
  const std::string content = random_bytes(6 * 256 * 1024, 5);
  const fs::path folder = fs::path(target).parent_path();
  bool target_seen = false;
  std::vector<std::string> during;
  // Keeps the first non-empty listing only. Later events return early, so the snapshot describes
  // the folder during the transfer and not after the final rename.
  events.on_event([&](const auto&) {
    if (!during.empty()) return;
    target_seen = fs::exists(target);
    for (const auto& entry : fs::directory_iterator(folder)) during.push_back(entry.path().filename().string());
  });
  SingleStreamOptions options;
  options.write_buffer = 256 * 1024;
  // With no minimum interval between events and a small write buffer, the delayed blocks give the
  // hook an event while the body is still incomplete.
  options.progress_interval = 0ms;
  RangeServer server(content, {.block_delay = 20ms});
  ASSERT_TRUE(download_single(&events, server.url(), target, {}, options).ok());
  EXPECT_FALSE(target_seen);
  ASSERT_EQ(during.size(), 1u);
  EXPECT_TRUE(during[0].starts_with("file.bin.") && during[0].ends_with(".part")) << during[0];
  EXPECT_EQ(file_bytes(target), content);
  // One entry is left, the target itself: the temporary file was renamed, not copied and left
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(SingleStream, ATargetNameAtTheFileSystemLimitStillDownloads) {
  // 84 three-byte characters and ".bin": 256 bytes would be refused, 255 is the limit.
  std::string name;
  // 83 × 3 = 249 bytes, plus 6 for "ab.bin", makes 255. The temporary name therefore cannot be
  // this name with a suffix added, as that would pass the limit.
  for (int i = 0; i < 83; ++i) name += "名";
  name += "ab.bin";
  ASSERT_EQ(name.size(), 255u);
  const std::string long_target = (dir / name).string();
  RangeServer server("abc");
  // A null event sink is allowed: the download runs without reporting progress.
  const auto result = download_single(nullptr, server.url(), long_target, {});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(file_bytes(long_target), "abc");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{name});
}

TEST_F(SingleStream, RefusesUnusableCallerHeadersBeforeSending) {
  RangeServer server("abc");
  // Control characters, among them DEL and carriage return, make a header value invalid. The tab
  // and the bytes above 0x7F in the last call of this test are accepted.
  for (const char* value : {"a\x01b", "a\x1b[2J", "a\x7f", "a\rb"}) {
    const auto result = download_single(&events, server.url(), target, {{"X-Note", value}});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "发送请求失败: X-Note 的请求头值无效");
  }
  // Checked before the valid call below, which does reach the server.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(target));
  ASSERT_TRUE(download_single(&events, server.url(), target, {{"X-Note", "tab\tand \xE4\xB8\xAD"}}).ok());
}

TEST_F(SingleStream, RefusesAPartialAnswerThatIsNotTheRangeAsked) {
  const std::string content = random_bytes(10'000, 6);
  // A row with an error text must fail in both commands. A row with a null error must succeed, and
  // its expected bytes are worked out from its Range header, so such a row needs one.
  struct Case {
    const char* name;
    std::map<std::string, std::string> headers;
    std::optional<Fault> fault;
    const char* error;  // null: the download holds what was asked
  } cases[] = {
      {"no range, shifted", {}, Fault{.kind = Fault::Kind::shifted_range, .bytes = 4096},
       "Range 响应范围不符: 请求 整个文件，响应 206 Partial Content，Content-Range: bytes 4096-9999/10000"},
      {"range, shifted", {{"Range", "bytes=100-199"}}, Fault{.kind = Fault::Kind::shifted_range, .bytes = 10},
       "Range 响应范围不符: 请求 bytes=100-199，响应 Content-Range: bytes 110-199/10000"},
      {"open range, shifted", {{"Range", "bytes=100-"}}, Fault{.kind = Fault::Kind::shifted_range, .bytes = 10},
       "Range 响应范围不符: 请求 bytes=100-，响应 Content-Range: bytes 110-9999/10000"},
      {"range, short", {{"Range", "bytes=100-199"}}, Fault{.kind = Fault::Kind::short_answer, .bytes = 50},
       "Range 响应范围不符: 请求 bytes=100-199，响应 Content-Range: bytes 100-149/10000"},
      {"range, no Content-Range", {{"Range", "bytes=0-99"}}, Fault{.kind = Fault::Kind::no_content_range},
       "Range 响应范围不符: 请求 bytes=0-99，响应 206 Partial Content 缺少 Content-Range"},
      {"range as asked", {{"Range", "bytes=100-199"}}, std::nullopt, nullptr},
      {"open range as asked", {{"Range", "bytes=9000-"}}, std::nullopt, nullptr},
      {"range past the end of the file", {{"Range", "bytes=9900-20000"}}, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    RangeServer::Behaviour behaviour;
    // Both commands below use this one server, so the single fault has to apply to both of their
    // requests.
    if (c.fault) behaviour.faults.push_back(*c.fault);
    RangeServer server(content, behaviour);
    const auto plain = download_file(server.url(), target, c.headers);
    const auto with_progress =
        [&] {
          ipc::CommandEnv env{events, runtime::shared().blocking};
          // Writes to the same target as the plain call, so for an accepted row the content check
          // further down sees the file of this second download.
          return download_file_with_progress(env, server.url(), target, c.headers);
        }();
    for (const auto* result : {&plain, &with_progress}) {
      if (c.error) {
        ASSERT_FALSE(result->ok()) << c.name;
        EXPECT_EQ(result->error(), c.error) << c.name;
        EXPECT_FALSE(fs::exists(target)) << c.name;
      } else {
        ASSERT_TRUE(result->ok()) << c.name << ": " << result->error();
      }
    }
    if (!c.error) {
      const auto& asked = c.headers.at("Range");
      // Skips the six characters of "bytes="; stoul then stops at the dash, so "bytes=100-199"
      // gives 100.
      const std::size_t first = std::stoul(asked.substr(6));
      const auto dash = asked.find('-');
      // An open range ends at the last byte: "bytes=9000-" gives 9999, thus 1,000 bytes. An end
      // past the file is cut to the same byte: "bytes=9900-20000" gives 9900 to 9999, thus 100
      // bytes. Unlike download_range, a caller's own Range may be answered with fewer bytes when
      // the file ends first.
      const std::size_t last =
          dash + 1 == asked.size() ? content.size() - 1 : std::min<std::size_t>(std::stoul(asked.substr(dash + 1)), content.size() - 1);
      EXPECT_EQ(file_bytes(target), content.substr(first, last - first + 1)) << c.name;
      // Without the removal, a refused row placed after an accepted one would find the old file
      // and fail its check for absence.
      fs::remove(target);
    }
  }
}

TEST_F(SingleStream, TheCommandsReportStepFailures) {
  EXPECT_TRUE(download_file("nope", target, std::nullopt).error().starts_with("解析URL失败: "));
  // Nothing listens on a port just released.
  std::string url;
  {
    RangeServer gone("x");
    url = gone.url();
  }
  EXPECT_TRUE(download_file(url, target, std::nullopt).error().starts_with("发送请求失败: "));
  EXPECT_FALSE(fs::exists(target));

  RangeServer server("content");
  ASSERT_TRUE(download_file(server.url(), target, std::map<std::string, std::string>{{"X-A", "1"}}).ok());
  EXPECT_EQ(file_bytes(target), "content");
  // download_file takes no env and must stay silent. This has to be checked before the progress
  // variant below fills the same mediator.
  EXPECT_TRUE(events.events().empty());

  ipc::CommandEnv env{events, runtime::shared().blocking};
  ASSERT_TRUE(download_file_with_progress(env, server.url(), target, std::nullopt).ok());
  EXPECT_FALSE(events.events().empty()) << "events reach the env's mediator";
}

}  // namespace
}  // namespace lumdra::http
