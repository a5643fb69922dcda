/*
 * Downloads files of random bytes through download_chunked() from fake servers that can refuse,
 * cut short or falsify answers, then checks the result or its error text, the files left on disk
 * and the requests the server saw. The fixture gives each test its own folder, target path and
 * event recorder, while request() and fast() build small, quick downloads that a test adjusts.
 * Known and unknown sizes, retries, pieces taken over between workers, cancelling and progress
 * events have tests of their own. Contents are compared by digest, so a mismatch prints a short
 * line instead of the bytes.
 */
#include "http/downloads/download_chunked.hpp"

#include <gtest/gtest.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <cerrno>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "downloads/support/download_fixtures.hpp"
#include "common/fake_mediator.hpp"
#include "base/os_error.hpp"
#include "fakes/range_server.hpp"
#include "fakes/raw_http_server.hpp"
#include "http/downloads/download_registry.hpp"
#include "platform/support/temp_dir.hpp"
#include "runtime/runtime.hpp"

namespace lumdra::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::RangeServer;
using Fault = RangeServer::Fault;
using testing::digest_hex;
using testing::random_bytes;
using testing::file_bytes;

// The tests work out offsets and request counts from this size: part n, counted from 0, starts at
// n * 65536, so a file of 3 * kPart + 10 bytes takes four parts, the last of 10 bytes.
constexpr std::uint64_t kPart = 64 * 1024;

// False as well when statfs fails, for instance on a missing folder, so the callers then leave out
// the in-memory case. The cast is there because the type of f_type differs between Linux
// architectures.
bool on_tmpfs(const char* folder) {
  struct statfs info {};
  return ::statfs(folder, &info) == 0 && static_cast<long>(info.f_type) == 0x01021994;
}
// Compared in full, so the tests that use it also check the count in the text: exactly one part
// failed, however many others finished.
const std::string kFailedOnePart =
    "下载失败：1 个分片未成功（常见于直链过期、网络中断或系统代理/VPN 拦截），已删除损坏文件";

// gtest builds a new fixture for each test, so the folder and the events start empty, but
// downloads within one test share them. Tests that loop over cases and need the events of one
// download alone use a FakeMediator per case.
class ChunkedDownload : public ::testing::Test {
 protected:
  lumdra::testing::TempDir dir;
  testing::FakeMediator events;
  // Has to stay below dir, since members are initialised in the order of their declaration. The
  // fixture does not create the folder "out"; the download has to.
  const std::string target = (dir / "out" / "file.bin").string();

  // The 10 ms wait keeps the failing cases quick. For a file of unknown size, dynamic_parts = 8
  // plans 8 * 65536 = 524288 bytes at first, the last planned part starting at 7 * kPart.
  static ChunkedOptions fast() {
    ChunkedOptions o;
    o.part_size = kPart;
    o.part_max = 0;  // parts of kPart, which the tests count
    o.dynamic_parts = 8;
    o.retry_wait = 10ms;
    o.request_timeout = 20s;
    return o;
  }

  // A size of nullopt leaves the download to find out the size or the end by itself. The default
  // of four workers is also the bound on requests that
  // SeesAServerThatIgnoresRangesOnItsFirstAnswer checks.
  ChunkedRequest request(const RangeServer& server, std::optional<std::uint64_t> size, std::size_t workers = 4) {
    ChunkedRequest r;
    r.url = server.url() + "?sign=abc";
    r.file_path = target;
    r.expected_size = size;
    r.max_workers = workers;
    return r;
  }

  // The file's digest, or "" when there is no file.
  std::string target_sha() const {
    // The empty string equals no digest, so a missing target fails the comparison instead of
    // passing it.
    const auto bytes = file_bytes(target);
    return bytes ? digest_hex("SHA256", *bytes) : "";
  }

  std::vector<Json> payloads() const { return events.progress_payloads(); }
};

TEST_F(ChunkedDownload, WritesEveryPartAtItsOffset) {
  // 16 * 65536 + 4321 = 1052897 bytes: sixteen full parts and one of 4321 bytes, hence the 17
  // requests below.
  const std::string content = random_bytes(16 * kPart + 4321, 1);
  RangeServer server(content);
  const auto result = download_chunked(events, request(server, content.size()), fast());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result.value());
  EXPECT_EQ(target_sha(), digest_hex("SHA256", content));

  const auto seen = server.requests();
  EXPECT_EQ(seen.size(), 17u) << "one GET per part, no HEAD";
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.status, 206);
  }
  // The digest would not show a part that was fetched twice; one GET at each start does.
  for (std::uint64_t start = 0; start < content.size(); start += kPart) EXPECT_EQ(server.gets_at(start), 1);
}

TEST_F(ChunkedDownload, AsksForTheSizeWithHeadWhenNoneIsGiven) {
  const std::string content = random_bytes(3 * kPart + 10, 2);
  // A size of zero counts as no size at all. Both passes need the HEAD and then four GETs, for
  // three full parts and one of 10 bytes, which makes five requests.
  for (const std::optional<std::uint64_t> given : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(0)}) {
    RangeServer server(content);
    const auto result = download_chunked(events, request(server, given), fast());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(target_sha(), digest_hex("SHA256", content));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 5u) << "a HEAD, then one GET per part";
    EXPECT_EQ(seen[0].method, "HEAD");
  }
}

TEST_F(ChunkedDownload, FindsTheEndOfAFileOfUnknownSize) {
  // The files end inside a part, exactly between two parts, one byte before a boundary, and at
  // zero. With 2 * kPart the second part comes back full, so its length alone cannot show that the
  // file is over.
  const struct {
    const char* name;
    std::size_t size;
    RangeServer::Behaviour behaviour;
  } cases[] = {
      {"HEAD refused", 3 * kPart + 5, {.refuse_head = true}},
      {"HEAD without a length", 2 * kPart, {.head_without_length = true}},
      {"412 past the end", 2 * kPart - 1, {.refuse_head = true, .past_end_status = 412}},
      {"empty file", 0, {.refuse_head = true}},
  };
  for (const auto& c : cases) {
    const std::string content = random_bytes(c.size, 3);
    RangeServer server(content, c.behaviour);
    const auto result = download_chunked(events, request(server, std::nullopt), fast());
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
    EXPECT_EQ(fs::file_size(target), c.size) << c.name;
    EXPECT_EQ(target_sha(), digest_hex("SHA256", content)) << c.name;
    // The last of the eight planned parts starts at 7 * 65536 = 458752, past the end of each file
    // here; the largest has 196613 bytes.
    EXPECT_EQ(server.gets_at(7 * kPart), 1) << c.name << ": every planned part is asked for";
  }
}

TEST_F(ChunkedDownload, ExtendsThePlanWhileAFileOfUnknownSizeGoesOn) {
  // Needs 21 parts where eight are planned, so thirteen more have to be added while data keeps
  // coming; the last one holds 7 bytes.
  const std::string content = random_bytes(20 * kPart + 7, 4);
  RangeServer server(content, {.refuse_head = true});
  const auto result = download_chunked(events, request(server, std::nullopt), fast());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(target_sha(), digest_hex("SHA256", content));
}

TEST_F(ChunkedDownload, TakesAWholeFileAnswerOnlyWhereItIsTheFile) {
  // 65533 bytes fit in a single part, so an answer with the whole body holds exactly the bytes
  // that were asked for.
  const std::string small = random_bytes(kPart - 3, 5);
  RangeServer one(small, {.ignore_range = true});
  const auto whole = download_chunked(events, request(one, small.size()), fast());
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(target_sha(), digest_hex("SHA256", small));

  // Removed so that the exists() check below speaks of the second download and not of the file the
  // first one left.
  fs::remove(target);
  // Three parts this time: a whole body taken for the range asked for would put the start of the
  // file at the offset of each part.
  const std::string large = random_bytes(3 * kPart, 6);
  RangeServer many(large, {.ignore_range = true});
  const auto result = download_chunked(events, request(many, large.size()), fast());
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("下载失败：")) << result.error();
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(ChunkedDownload, SeesAServerThatIgnoresRangesOnItsFirstAnswer) {
  // With the HEAD refused and no size given, the first answer is the first sign that ranges are
  // ignored. The whole body is then accepted as the file, even at 20 * kPart + 9 bytes. With a
  // known size of several parts the same behaviour is an error, as the test above shows.
  const struct {
    const char* name;
    std::size_t size;
    RangeServer::Behaviour behaviour;
  } cases[] = {
      {"with a length", 20 * kPart + 9, {.refuse_head = true, .ignore_range = true}},
      {"without a length", 3 * kPart, {.refuse_head = true, .ignore_range = true, .chunked_whole = true}},
      {"empty", 0, {.refuse_head = true, .ignore_range = true}},
  };
  for (const auto& c : cases) {
    const std::string content = random_bytes(c.size, 6);
    RangeServer server(content, c.behaviour);
    const auto result = download_chunked(events, request(server, std::nullopt), fast());
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
    EXPECT_EQ(target_sha(), digest_hex("SHA256", content)) << c.name;
    int gets = 0;
    for (const auto& r : server.requests()) gets += r.method == "GET";
    // Up to four workers may have sent their request before the first answer is understood, so the
    // count can vary between runs and only its upper bound is checked.
    EXPECT_LE(gets, 4) << c.name << ": no more than one request per worker";
  }
}

TEST_F(ChunkedDownload, FailsWhenEveryRangeOfAFileOfUnknownSizeIsRefused) {
  // For a file of unknown size, a refused range can simply lie past the end. When even the first
  // part is refused and no size comes with it, that reading would turn a refused link into an
  // empty file reported as a success, so the download has to fail.
  const struct {
    const char* name;
    Fault fault;
  } cases[] = {
      {"412", {.kind = Fault::Kind::status, .status = 412}},
      {"416 without Content-Range", {.kind = Fault::Kind::status, .status = 416}},
  };
  for (const auto& c : cases) {
    RangeServer server(random_bytes(2 * kPart, 18), {.refuse_head = true, .faults = {c.fault}});
    const auto result = download_chunked(events, request(server, std::nullopt), fast());
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_TRUE(result.error().starts_with("下载失败：")) << c.name << ": " << result.error();
    EXPECT_FALSE(fs::exists(target)) << c.name;
  }
}

TEST_F(ChunkedDownload, RefusesSizesNoPlanCanHold) {
  RangeServer server("abc");
  // Sizes near UINT64_MAX would wrap when rounded up to whole parts: UINT64_MAX - 5 + 65535
  // becomes 65529, less than one part, so the plan would be empty. The last two sizes lie one byte
  // above a limit. The message names max_download_size(kPart) in each case, so the limit depends
  // on the part size.
  for (const std::uint64_t size : {UINT64_MAX, UINT64_MAX - 5, kMaxFileSize + 1, max_download_size(kPart) + 1}) {
    const auto result = download_chunked(events, request(server, size), fast());
    ASSERT_FALSE(result.ok()) << size;
    EXPECT_EQ(result.error(), "文件大小超出上限: " + std::to_string(size) + " 字节（最多 " +
                                  std::to_string(max_download_size(kPart)) + " 字节）");
  }
  EXPECT_TRUE(server.requests().empty());
  // is_empty() throws on a missing folder, so this line also needs the folder to have been created
  // before the size was refused.
  EXPECT_TRUE(fs::is_empty(fs::path(target).parent_path()));
}

TEST_F(ChunkedDownload, RunsAtMostSixtyFourWorkers) {
  // Each worker keeps one connection, so the connections count the workers.
  const std::string content = random_bytes(100 * kPart, 19);
  // The delay for each block keeps many answers open at the same time. Without it a few quick
  // workers could fetch all 100 parts, and the bound of 64 would hardly be tested.
  RangeServer server(
      content.size(),
      [&](std::uint64_t offset, char* out, std::size_t n) { std::memcpy(out, content.data() + offset, n); },
      {.block_delay = 20ms}, 128);
  const auto result = download_chunked(events, request(server, content.size(), 100'000), fast());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(target_sha(), digest_hex("SHA256", content));
  std::set<int> connections;
  for (const auto& r : server.requests()) connections.insert(r.remote_port);
  EXPECT_LE(connections.size(), 64u);
  EXPECT_LE(server.peak_concurrent_gets(), 64);
}

TEST_F(ChunkedDownload, KeepsEachWorkersConnectionForItsNextPart) {
  const std::string content = random_bytes(12 * kPart, 20);
  RangeServer server(content);
  ASSERT_TRUE(download_chunked(events, request(server, content.size(), 2), fast()).ok());
  // A set of client ports: twelve parts fetched over a new connection each would give up to twelve
  // ports, reused connections give at most one for each of the two workers.
  std::set<int> connections;
  for (const auto& r : server.requests()) connections.insert(r.remote_port);
  EXPECT_EQ(server.requests().size(), 12u);
  EXPECT_LE(connections.size(), 2u);
}

// Downloads `content` and checks what the page and the disk saw: the exact
// bytes, and progress that rises to the whole file without passing it.
void expect_whole_with_steady_progress(const std::string& name, const std::string& target,
                                       const std::string& content, const std::vector<Json>& all) {
  // The ASSERT macros return from this helper only, so the calling test goes on after a failure
  // here.
  const auto bytes = file_bytes(target);
  ASSERT_TRUE(bytes.has_value()) << name;
  EXPECT_EQ(digest_hex("SHA256", *bytes), digest_hex("SHA256", content)) << name;
  ASSERT_FALSE(all.empty()) << name;
  // Equal neighbours pass, a fall does not. After the loop, previous holds the value of the last
  // event, which therefore has to show the full size.
  std::uint64_t previous = 0;
  for (const auto& p : all) {
    const auto downloaded = p["downloaded"].get<std::uint64_t>();
    EXPECT_GE(downloaded, previous) << name;
    EXPECT_LE(downloaded, content.size()) << name;
    previous = downloaded;
  }
  EXPECT_EQ(previous, content.size()) << name;
}

TEST_F(ChunkedDownload, KeepsEveryConnectionBusyToTheEnd) {
  // Two parts on a slow link, four workers: the two left without a part take
  // over the second half of each running one instead of waiting.
  const std::string content = random_bytes(2 * 1024 * 1024, 30);
  RangeServer server(
      content.size(),
      [&](std::uint64_t offset, char* out, std::size_t n) { std::memcpy(out, content.data() + offset, n); },
      {.block_delay = 150ms}, 16);
  // part_max stays 0 from fast(), so the 2 MiB are planned as exactly two parts of 1 MiB, and
  // requests at other offsets can only come from take-overs.
  auto options = fast();
  options.part_size = 1024 * 1024;
  options.steal_min = 64 * 1024;
  ASSERT_TRUE(download_chunked(events, request(server, content.size(), 4), options).ok());
  expect_whole_with_steady_progress("two parts, four workers", target, content, payloads());
  EXPECT_GE(server.peak_concurrent_gets(), 4) << "every worker has a request out";
  int inside = 0;
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.status, 206);
    // stoull stops at the dash, so "bytes=524288-1048575" gives 524288. That is no multiple of
    // 1048576 and counts as a piece taken over; the planned parts start at 0 and 1048576 and do
    // not count.
    const auto start = std::stoull(r.range.substr(std::string("bytes=").size()));
    if (start % options.part_size != 0) ++inside;
  }
  EXPECT_GE(inside, 2) << "pieces taken over start inside a part";
}

TEST_F(ChunkedDownload, StaysByteExactWhilePiecesAreTakenOver) {
  // Uneven sizes are combined with different limits, worker numbers and faults. In the first case,
  // 4 * kPart + 1 leaves a fifth part of a single byte; in the third, 6 * kPart + 99 in parts of 2
  // * kPart leaves a fourth part of 99 bytes. Cases without a part_max keep it at 0 and so have
  // fixed parts.
  const struct {
    const char* name;
    std::size_t size;
    std::uint64_t part_size;
    std::uint64_t steal_min;
    std::size_t workers;
    std::vector<Fault> faults;
    std::uint64_t part_max = 0;  // parts cut as they go, up to this
  } cases[] = {
      {"one byte past the parts", 4 * kPart + 1, kPart, 1024, 8, {}},
      {"odd size, many small pieces", 3 * kPart + 4321, kPart, 1, 16, {}},
      {"answers that break off, then succeed",
       6 * kPart + 99,
       2 * kPart,
       512,
       8,
       {{.kind = Fault::Kind::close_after, .times = 6, .bytes = 3000}}},
      {"503 before some pieces", 5 * kPart, kPart, 4096, 12, {{.kind = Fault::Kind::status, .times = 4, .status = 503}}},
      {"parts cut as they go, odd size", 40 * kPart + 777, kPart, 1024, 8, {}, 4 * kPart},
      {"parts cut as they go, one share per worker", 9 * kPart + 5, kPart, 1, 3, {}, 64 * kPart},
      {"parts cut as they go, answers that break off",
       20 * kPart + 3,
       kPart,
       512,
       6,
       {{.kind = Fault::Kind::close_after, .times = 6, .bytes = 3000}},
       8 * kPart},
      {"parts cut as they go, 503 before some",
       12 * kPart,
       2 * kPart,
       4096,
       5,
       // Fewer than a part's tries, so no order of the workers can spend them all on one part.
       {{.kind = Fault::Kind::status, .times = 2, .status = 503}},
       3 * kPart},
  };
  // On the disk and in memory (tmpfs, where the file is written through a mapping).
  std::optional<lumdra::testing::TempDir> memory;
  std::vector<std::string> targets = {target};
  if (on_tmpfs("/dev/shm")) {
    // Held by the optional outside this block, so the folder lives until the loops are done.
    // Without tmpfs the cases run on the first target alone.
    memory.emplace("/dev/shm");
    targets.push_back((*memory / "file.bin").string());
  }
  for (const auto& path : targets) {
    for (const auto& c : cases) {
      const std::string content = random_bytes(c.size, 31);
      // Built anew for each path and case, so the number of faults still to be served starts over.
      RangeServer server(
          content.size(),
          [&](std::uint64_t offset, char* out, std::size_t n) { std::memcpy(out, content.data() + offset, n); },
          {.block_delay = 2ms, .faults = c.faults}, 32);
      // One recorder per download: the next download's progress starts low again, and in a shared
      // list that would look like progress going backwards.
      testing::FakeMediator seen;
      auto options = fast();
      options.part_size = c.part_size;
      options.part_max = c.part_max;
      options.steal_min = c.steal_min;
      options.progress_bytes = 1;
      // 65536 = 65 * 1000 + 536, so a full part does not end on a full buffer and the remainder
      // has to be written out as well.
      options.write_buffer = 1000;
      auto req = request(server, content.size(), c.workers);
      req.file_path = path;
      const auto result = download_chunked(seen, req, options);
      ASSERT_TRUE(result.ok()) << path << ", " << c.name << ": " << result.error();
      expect_whole_with_steady_progress(c.name, path, content, seen.progress_payloads());
    }
  }
}

TEST_F(ChunkedDownload, RefusesAFileInMemoryLargerThanItsRoomBeforeAnyRequest) {
  struct statvfs room {};
  if (!on_tmpfs("/dev/shm") || ::statvfs("/dev/shm", &room) != 0 || room.f_blocks == 0) {
    GTEST_SKIP() << "no tmpfs with a size at /dev/shm";
  }
  lumdra::testing::TempDir memory("/dev/shm");
  const std::string content = random_bytes(kPart, 32);
  RangeServer server(content);
  auto options = fast();
  options.part_size = 64ull << 20;  // a plan that can hold the size asked for
  // f_blocks counts units of f_frsize, so the product is the size of the whole file system. Twice
  // that cannot fit, however empty it is at the moment, which keeps the test independent of other
  // users of /dev/shm.
  auto req = request(server, 2 * static_cast<std::uint64_t>(room.f_blocks) * room.f_frsize);
  req.file_path = (memory / "file.bin").string();
  const auto result = download_chunked(events, req, options);
  ASSERT_FALSE(result.ok());
  // The lack of room has to show up here, before the workers start: on tmpfs the file is written
  // through a mapping, and a store that finds no memory raises SIGBUS instead of returning an
  // error.
  EXPECT_EQ(result.error(), "预分配文件失败: " + os_error_text(ENOSPC));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(memory.path()), fs::directory_iterator()), 0);
}

TEST_F(ChunkedDownload, CancelWhilePiecesAreTakenOverRemovesTheFile) {
  // With part_max 0 the file is four parts for 16 workers, so at least twelve have no part of
  // their own and can only work on pieces taken over. The second value runs the same cancel with
  // parts that are cut as the download goes.
  for (const std::uint64_t part_max : {std::uint64_t{0}, 2 * kPart}) {
    for (const std::uint64_t steal_min : {std::uint64_t{1}, std::uint64_t{4096}, std::uint64_t{32 * 1024}}) {
      SCOPED_TRACE("part_max " + std::to_string(part_max));
      const std::string content = random_bytes(4 * kPart, 32);
      RangeServer server(content, {.block_delay = 20ms});
      auto options = fast();
      options.part_max = part_max;
      options.steal_min = steal_min;
      options.progress_bytes = 1;
      options.write_buffer = 1000;
      auto req = request(server, content.size(), 16);
      req.download_id = "chunked_test_cancel_pieces";
      testing::FakeMediator seen;
      // Events can still follow the cancel, and the hook runs on whichever thread emits. The
      // atomic exchange lets the first event alone do the cancelling.
      std::atomic<bool> answered{false};
      seen.on_event([&](const auto&) {
        if (!answered.exchange(true)) {
          EXPECT_TRUE(cancel_download("chunked_test_cancel_pieces"));
        }
      });
      const auto result = download_chunked(seen, req, options);
      ASSERT_FALSE(result.ok()) << steal_min;
      EXPECT_EQ(result.error(), "下载已取消");
      EXPECT_FALSE(fs::exists(target)) << steal_min;
      EXPECT_TRUE(fs::is_empty(fs::path(target).parent_path())) << "no part file left behind";
    }
  }
}

TEST_F(ChunkedDownload, CutsAKnownSizeAsItGoesBetweenTheLeastAndTheLargestPart) {
  // One worker and no take-over: the requests are the parts as they were cut
  // (the shares among several workers: download_plan_test).
  const struct {
    const char* name;
    std::uint64_t size;
    std::size_t workers;
    std::uint64_t part_max;
    std::vector<std::uint64_t> lengths;  // of the GETs, by offset
  } cases[] = {
      {"the whole file when it is within the largest part", 10 * kPart + 1, 1, 64 * kPart, {10 * kPart + 1}},
      {"largest parts, then the rest", 10 * kPart, 1, 3 * kPart, {3 * kPart, 3 * kPart, 3 * kPart, kPart}},
      {"no rest below the least part", 3 * kPart + 10, 1, 2 * kPart, {2 * kPart, kPart + 10}},
      {"a largest part below the least is the least", 3 * kPart, 1, kPart / 2, {kPart, kPart, kPart}},
      {"one part when the file is the least part", kPart, 4, 64 * kPart, {kPart}},
  };
  for (const auto& c : cases) {
    const std::string content = random_bytes(c.size, 33);
    RangeServer server(content);
    auto options = fast();
    options.part_max = c.part_max;
    options.part_span_seconds = 0;
    options.steal_min = 0;
    const auto result = download_chunked(events, request(server, content.size(), c.workers), options);
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
    EXPECT_EQ(target_sha(), digest_hex("SHA256", content)) << c.name;
    // Sorted by offset, so the lengths come out in file order whatever the order of the requests.
    std::map<std::uint64_t, std::uint64_t> by_offset;
    for (const auto& r : server.requests()) {
      ASSERT_EQ(r.method, "GET") << c.name;
      const auto dash = r.range.find('-');
      // In "bytes=0-196607" the digits start at 6 and the dash is at 7. Both ends of a range are
      // inclusive, hence the + 1 below: 196607 - 0 + 1 = 196608, which is 3 * kPart.
      const auto first = std::stoull(r.range.substr(6, dash - 6));
      by_offset[first] = std::stoull(r.range.substr(dash + 1)) - first + 1;
    }
    std::vector<std::uint64_t> lengths;
    for (const auto& [offset, length] : by_offset) lengths.push_back(length);
    EXPECT_EQ(lengths, c.lengths) << c.name;
  }
}

TEST_F(ChunkedDownload, WritesUnderATemporaryNameUntilTheFileIsComplete) {
  const std::string content = random_bytes(16 * kPart, 21);
  const fs::path folder = fs::path(target).parent_path();
  // What the folder held when the first event came.
  std::vector<std::pair<std::string, std::uintmax_t>> during;
  // The first event that finds the folder filled takes the listing and later ones return early.
  // The hook stays installed for the failing download below, so the early return also keeps that
  // one from adding entries.
  events.on_event([&](const auto&) {
    if (!during.empty()) return;
    for (const auto& entry : fs::directory_iterator(folder)) {
      during.emplace_back(entry.path().filename().string(), entry.file_size());
    }
  });
  RangeServer server(content, {.block_delay = 5ms});
  ASSERT_TRUE(download_chunked(events, request(server, content.size()), fast()).ok());
  ASSERT_EQ(during.size(), 1u);
  EXPECT_TRUE(during[0].first.starts_with("file.bin.")) << during[0].first;
  EXPECT_TRUE(during[0].first.ends_with(".part")) << during[0].first;
  EXPECT_EQ(during[0].second, content.size()) << "preallocated, under its temporary name";
  EXPECT_EQ(target_sha(), digest_hex("SHA256", content));
  // A single entry shows that the temporary file is gone and only the target remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // A failed download leaves the folder as it found it, an earlier file included.
  std::ofstream(target, std::ios::binary) << "earlier";
  // The stream above is a temporary object and closes at the end of its statement, so "earlier" is
  // on disk before this download starts. One part that keeps failing is enough to leave that file
  // in place, although the other parts can be fetched.
  RangeServer failing(content, {.faults = {{.kind = Fault::Kind::status, .range_start = kPart, .status = 500}}});
  ASSERT_FALSE(download_chunked(events, request(failing, content.size()), fast()).ok());
  EXPECT_EQ(file_bytes(target), "earlier");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(ChunkedDownload, ProgressNeverGoesBackwardsAndEndsAtTheWholeFile) {
  const std::string content = random_bytes(8 * kPart, 22);
  // Parts that break off after some bytes were written, then succeed.
  RangeServer server(content, {.faults = {{.kind = Fault::Kind::close_after, .range_start = kPart, .times = 2,
                                           .bytes = 40'000},
                                          {.kind = Fault::Kind::close_after, .range_start = 5 * kPart, .times = 1,
                                           .bytes = 50'000}}});
  // With a buffer of 8192 bytes, an attempt that breaks off after 40000 bytes has already written
  // some of them. If the retry counted those bytes again, downloaded would pass the file's size;
  // if it took them back, an event would show less than the one before.
  auto options = fast();
  options.write_buffer = 8 * 1024;
  options.progress_bytes = 1;
  ASSERT_TRUE(download_chunked(events, request(server, content.size()), options).ok());
  // Two broken attempts and a good one, all starting at kPart: a retry asks from the start of the
  // part again and does not resume where the answer broke off.
  EXPECT_EQ(server.gets_at(kPart), 3);
  const auto all = payloads();
  ASSERT_FALSE(all.empty());
  std::uint64_t previous = 0;
  for (const auto& p : all) {
    const auto downloaded = p["downloaded"].get<std::uint64_t>();
    EXPECT_GE(downloaded, previous) << "events in order, none taken back";
    EXPECT_LE(downloaded, content.size());
    previous = downloaded;
  }
  EXPECT_EQ(all.back()["downloaded"].get<std::uint64_t>(), content.size());
  EXPECT_EQ(all.back()["percentage"].get<double>(), 100.0);
}

TEST_F(ChunkedDownload, RetriesAFailingPart) {
  const std::string content = random_bytes(4 * kPart, 7);
  const struct {
    const char* name;
    Fault fault;
  } cases[] = {
      {"503 twice", {.kind = Fault::Kind::status, .range_start = 2 * kPart, .times = 2, .status = 503}},
      {"closed mid-body", {.kind = Fault::Kind::close_after, .range_start = 2 * kPart, .times = 2, .bytes = 1000}},
      {"stalled past the timeout",
       {.kind = Fault::Kind::stall_after, .range_start = 2 * kPart, .times = 1, .bytes = 1000, .stall = 5s}},
  };
  for (const auto& c : cases) {
    RangeServer server(content, {.faults = {c.fault}});
    auto options = fast();
    // Shorter than the 5 s stall, so the third case ends by the timeout and not by the server
    // going on. The 20 s from fast() would let the stalled answer finish.
    options.request_timeout = 1s;
    const auto result = download_chunked(events, request(server, content.size()), options);
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
    EXPECT_EQ(target_sha(), digest_hex("SHA256", content)) << c.name;
    // The fault hits the first attempts and the next one succeeds: 2 + 1 = 3 GETs for the first
    // two cases, 1 + 1 = 2 for the stall.
    EXPECT_EQ(server.gets_at(2 * kPart), c.fault.times + 1) << c.name;
  }
}

TEST_F(ChunkedDownload, GivesUpOnAPartAfterThreeFailuresButFinishesTheOthers) {
  const std::string content = random_bytes(6 * kPart, 8);
  // No times is given, so the fault lasts through each of the three tries that are counted below.
  RangeServer server(content, {.faults = {{.kind = Fault::Kind::status, .range_start = kPart, .status = 500}}});
  const auto result = download_chunked(events, request(server, content.size(), 2), fast());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kFailedOnePart);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(server.gets_at(kPart), 3);
  // Starts at the part after the failing one. One GET for each of these four parts shows that the
  // failure neither stopped the parts still waiting nor made finished ones run again.
  for (std::uint64_t start = 2 * kPart; start < content.size(); start += kPart) EXPECT_EQ(server.gets_at(start), 1);
}

TEST_F(ChunkedDownload, EndsAtOnceWhenTheLinkRefusesTheFirstPartOutright) {
  // The first part decides here: when it is refused outright, the error names that refusal instead
  // of counting failed parts, and no retry follows. The next test shows a 503 on the first part,
  // which is retried.
  constexpr std::size_t kWorkers = 16;
  const struct {
    const char* name;
    fakes::ScriptedResponse answer;
    int requests_per_attempt;  // a redirect loop is followed 10 times
    const char* error;
  } cases[] = {
      {"404", fakes::respond(404, {}, "gone"), 1, "下载失败：分片请求失败，状态码: 404 Not Found"},
      {"403", fakes::respond(403, {}, "no"), 1, "下载失败：分片请求失败，状态码: 403 Forbidden"},
      {"500", fakes::respond(500, {}, "broken"), 1, "下载失败：分片请求失败，状态码: 500 Internal Server Error"},
      {"closed without an answer", fakes::ScriptedResponse{}, 1, nullptr},
      {"redirect loop", fakes::respond(302, {{"Location", "/file.bin"}}, ""), 11, nullptr},
  };
  for (const auto& c : cases) {
    // Gives the same answer to every request, whatever its method or range, so no part can
    // succeed.
    fakes::RawHttpServer server([&](const fakes::RecordedRequest&) { return c.answer; });
    ChunkedRequest r;
    r.url = server.url("/file.bin");
    r.file_path = target;
    r.max_workers = kWorkers;
    // The command's own waits and sizes: a retry would wait a second.
    const auto result = download_chunked(events, r);
    ASSERT_FALSE(result.ok()) << c.name;
    // Null marks the cases that fail without a usable status; there only the start of the message
    // is fixed.
    if (c.error) {
      EXPECT_EQ(result.error(), c.error) << c.name;
    } else {
      EXPECT_TRUE(result.error().starts_with("下载失败：发送分片请求失败: ")) << c.name << ": " << result.error();
    }
    std::size_t gets = 0;
    // No size was given, so a HEAD may come before the parts; only GETs count as attempts.
    for (const auto& request : server.requests()) gets += request.method == "GET";
    EXPECT_GE(gets, 1u) << c.name;
    // Other workers may have sent their first request before the refusal is known. That allows 16
    // * 1 = 16 GETs, or 16 * 11 = 176 in the redirect loop, where an attempt is one request plus
    // ten followed redirects.
    EXPECT_LE(gets, kWorkers * c.requests_per_attempt) << c.name << ": one attempt per worker at most";
    EXPECT_TRUE(fs::is_empty(target.substr(0, target.rfind('/')))) << c.name << ": nothing left behind";
  }
}

TEST_F(ChunkedDownload, RetriesAFirstPartWhoseStatusMayChange) {
  const std::string content = random_bytes(3 * kPart, 21);
  // With the HEAD refused, the first part is also the first word from the server. Two 503 answers
  // and then a success give the three GETs at offset 0 that are checked below.
  RangeServer server(content, {.refuse_head = true,
                               .faults = {{.kind = Fault::Kind::status, .range_start = 0, .times = 2, .status = 503}}});
  const auto result = download_chunked(events, request(server, std::nullopt), fast());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(target_sha(), digest_hex("SHA256", content));
  EXPECT_EQ(server.gets_at(0), 3);
}

TEST_F(ChunkedDownload, NeverReportsAShortOrMismatchedPartAsDone) {
  const std::string content = random_bytes(4 * kPart, 9);
  const std::uint64_t at = kPart;
  // Each fault sits on the second part and lasts through its retries, while the other three parts
  // succeed; that is why the message counts exactly one failure. With a known size, 416 or 412
  // inside the file cannot mean its end and has to count as a failure like the rest.
  const struct {
    const char* name;
    Fault fault;
  } cases[] = {
      {"short answer", {.kind = Fault::Kind::short_answer, .range_start = at, .bytes = 100}},
      {"shifted range", {.kind = Fault::Kind::shifted_range, .range_start = at, .bytes = 10}},
      {"no Content-Range", {.kind = Fault::Kind::no_content_range, .range_start = at}},
      {"bytes beyond the range", {.kind = Fault::Kind::extra_bytes, .range_start = at, .bytes = 100}},
      {"another file size", {.kind = Fault::Kind::wrong_total, .range_start = at, .bytes = 1}},
      {"416 with a known size", {.kind = Fault::Kind::status, .range_start = at, .status = 416}},
      {"412 with a known size", {.kind = Fault::Kind::status, .range_start = at, .status = 412}},
      {"closed every time", {.kind = Fault::Kind::close_after, .range_start = at, .bytes = 10}},
  };
  for (const auto& c : cases) {
    RangeServer server(content, {.faults = {c.fault}});
    const auto result = download_chunked(events, request(server, content.size()), fast());
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), kFailedOnePart) << c.name;
    EXPECT_FALSE(fs::exists(target)) << c.name;
  }
}

TEST_F(ChunkedDownload, FailsWhenTheGivenSizeIsNotTheFilesSize) {
  const std::string content = random_bytes(3 * kPart + 100, 10);
  // The file has 196708 bytes. The larger guess, 262244, plans a fifth part at 262144, past the
  // real end. With the smaller one, 196707, each range lies inside the file and arrives complete,
  // so only the total that the server reports gives the mistake away; unnoticed, the last byte
  // would be missing.
  for (const std::uint64_t wrong : {content.size() + kPart, content.size() - 1}) {
    RangeServer server(content);
    const auto result = download_chunked(events, request(server, wrong), fast());
    ASSERT_FALSE(result.ok()) << wrong;
    EXPECT_TRUE(result.error().starts_with("下载失败：")) << result.error();
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST_F(ChunkedDownload, RefusesDataAfterTheEndOfAFileOfUnknownSize) {
  const std::string content = random_bytes(4 * kPart, 11);
  // The part at kPart is refused as if the file ended there, yet the parts at 2 * kPart and 3 *
  // kPart hold data. Ending the file at the refusal would drop those bytes unnoticed. The message
  // counts parts from 1, so part 3 is the one at 2 * kPart.
  RangeServer server(content, {.refuse_head = true,
                               .faults = {{.kind = Fault::Kind::status, .range_start = kPart, .status = 416}}});
  const auto result = download_chunked(events, request(server, std::nullopt), fast());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "下载失败：分片 3 位于文件结尾之后却含有数据，已删除损坏文件");
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(ChunkedDownload, ReportsProgressPerPayloadRules) {
  const std::string content = random_bytes(8 * kPart, 12);
  {
    RangeServer server(content);
    ASSERT_TRUE(download_chunked(events, request(server, content.size()), fast()).ok());
  }
  // Taken before the second download, which reports to a recorder of its own, so the list holds
  // the events of the known size only.
  const auto fixed = payloads();
  // One emitter: a finished part sends an event unless another one already
  // showed its bytes, so each event shows more than the one before.
  ASSERT_FALSE(fixed.empty());
  std::uint64_t most = 0;
  for (const auto& p : fixed) {
    // Compares addresses to recognise the first event, which has no earlier one to exceed.
    if (&p != &fixed.front()) {
      EXPECT_GT(p["downloaded"].get<std::uint64_t>(), most);
    }
    std::vector<std::string> keys;
    for (const auto& [k, v] : p.items()) keys.push_back(k);
    // The vectors are compared in order, so the position of the keys counts too: Json has to keep
    // them as inserted, through the dump in emit() and the parse in progress_payloads().
    EXPECT_EQ(keys, (std::vector<std::string>{"downloaded", "total", "percentage", "speed", "file_path"}));
    const auto downloaded = p["downloaded"].get<std::uint64_t>();
    EXPECT_EQ(p["total"].get<std::uint64_t>(), content.size());
    // One finished part of eight gives 65536 * 100.0 / 524288 = 12.5.
    EXPECT_DOUBLE_EQ(p["percentage"].get<double>(), downloaded * 100.0 / content.size());
    EXPECT_GE(p["speed"].get<double>(), 0.0);
    EXPECT_EQ(p["file_path"], target);
    most = std::max(most, downloaded);
  }
  EXPECT_EQ(most, content.size());

  testing::FakeMediator dynamic_events;
  RangeServer server(content, {.refuse_head = true});
  ASSERT_TRUE(download_chunked(dynamic_events, request(server, std::nullopt), fast()).ok());
  ASSERT_FALSE(dynamic_events.events().empty());
  for (const auto& e : dynamic_events.events()) {
    const Json p = Json::parse(e.payload);
    // Without a known size the total follows the bytes received so far, so no real percentage can
    // be given and it stays at 0.
    EXPECT_EQ(p["total"], p["downloaded"]);
    // Tells 0.0 from the integer 0, which would pass the comparison below but be written
    // differently in the JSON text.
    EXPECT_TRUE(p["percentage"].is_number_float());
    EXPECT_EQ(p["percentage"].get<double>(), 0.0);
  }
}

TEST_F(ChunkedDownload, CancelAfterTheFirstEventRemovesTheFile) {
  const std::string content = random_bytes(64 * kPart, 13);
  // The delay leaves most of the 64 parts still waiting when the first event cancels, which the
  // bound on requests at the end relies on.
  RangeServer server(content, {.block_delay = 20ms});
  auto options = fast();
  options.progress_bytes = 1;
  auto req = request(server, content.size());
  req.download_id = "chunked_test_cancel";
  std::atomic<bool> answered{false};
  events.on_event([&](const auto&) {
    if (!answered.exchange(true)) {
      EXPECT_TRUE(cancel_download("chunked_test_cancel"));
    }
  });
  const auto result = download_chunked(events, req, options);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "下载已取消");
  EXPECT_FALSE(fs::exists(target));
  // The id has to leave the registry with its download. If it stayed, the cancel on the next line
  // would return true although nothing is running.
  EXPECT_FALSE(DownloadCancelRegistry::instance().contains("chunked_test_cancel"));
  EXPECT_FALSE(cancel_download("chunked_test_cancel"));
  EXPECT_LT(server.requests().size(), 64u) << "waiting parts never send a request";
}

TEST_F(ChunkedDownload, KeepsACancelThatArrivesDuringTheSizeProbe) {
  const std::string content = random_bytes(2 * kPart, 14);
  // Holds the HEAD open for 300 ms, long enough for the loop below to see the id and cancel before
  // any part is planned.
  RangeServer server(content, {.head_delay = 300ms});
  auto req = request(server, std::nullopt);
  req.download_id = "chunked_test_probe";
  // Runs on a thread of its own because this one has to cancel in the meantime. The id must be
  // registered before the probe ends; registered later, a cancel during the probe would find
  // nothing to cancel.
  auto running = std::async(std::launch::async, [&] { return download_chunked(events, req, fast()); });
  while (!DownloadCancelRegistry::instance().contains("chunked_test_probe")) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(cancel_download("chunked_test_probe"));
  // Waits for the download to finish, so the server and the request it refers to are no longer in
  // use when the test ends.
  const auto result = running.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "下载已取消");
  EXPECT_FALSE(fs::exists(target));
  // Only the probe was sent: the cancel was kept until after it, and no part was asked for.
  for (const auto& r : server.requests()) EXPECT_EQ(r.method, "HEAD");
}

TEST_F(ChunkedDownload, SendsTheBaseHeadersWithTheCallersOnTop) {
  const std::string content = random_bytes(2 * kPart, 15);
  RangeServer server(content);
  auto req = request(server, content.size());
  // Mixes headers that have to arrive with ones that must not: a control character in a value is
  // refused while a tab is allowed, a name may not contain a space, and Range belongs to the
  // download itself.
  req.headers = {{"Accept", "application/x-test"}, {"Cookie", "a=1"}, {"X-Bad", "a\x01z"},
                 {"Bad Name", "v"},                {"Range", "bytes=0-1"}, {"X-Tab", "a\tb"}};
  ASSERT_TRUE(download_chunked(events, req, fast()).ok());
  for (const auto& r : server.requests()) {
    // A single value means that the caller's Accept replaces the base one instead of being sent
    // beside it.
    EXPECT_EQ(r.values("Accept"), std::vector<std::string>{"application/x-test"});
    EXPECT_EQ(r.values("Accept-Language"), std::vector<std::string>{"zh-CN"});
    EXPECT_EQ(r.values("Cookie"), std::vector<std::string>{"a=1"});
    EXPECT_EQ(r.values("X-Tab"), std::vector<std::string>{"a\tb"});
    EXPECT_TRUE(r.values("X-Bad").empty());
    EXPECT_TRUE(r.values("Accept-Encoding").empty()) << "ranges travel unencoded";
    // Exactly one Range, and not the caller's: a second or foreign one would make the answer
    // differ from the part that was planned.
    ASSERT_EQ(r.values("Range").size(), 1u);
    EXPECT_NE(r.range, "bytes=0-1");
  }
}

TEST_F(ChunkedDownload, ZeroWorkersCountAsOne) {
  const std::string content = random_bytes(3 * kPart, 16);
  RangeServer server(content);
  // Taken literally, zero workers would leave all three parts unfetched, so the download needs at
  // least one.
  ASSERT_TRUE(download_chunked(events, request(server, content.size(), 0), fast()).ok());
  EXPECT_EQ(target_sha(), digest_hex("SHA256", content));
}

TEST_F(ChunkedDownload, RejectsBadTargetsAndUrlsBeforeAnyRequest) {
  RangeServer server("abc");
  // Three failures, each found at its own step: reading the address, creating the folder, creating
  // the file. Each message has its own prefix, and the server, which would have answered, must not
  // hear from any of them.
  auto bad_url = request(server, 3);
  bad_url.url = "not a url";
  EXPECT_TRUE(download_chunked(events, bad_url, fast()).error().starts_with("解析URL失败: "));

  // A plain file stands where the target's folder should be, so creating the folder fails.
  std::ofstream(dir / "plain").put('x');
  auto under_file = request(server, 3);
  under_file.file_path = (dir / "plain" / "file.bin").string();
  EXPECT_TRUE(download_chunked(events, under_file, fast()).error().starts_with("创建目录失败: "));

  // Here the target itself is a folder. It has to be refused although the data goes to a temporary
  // name first, and the folder must still be there afterwards.
  fs::create_directories(dir / "folder");
  auto onto_folder = request(server, 3);
  onto_folder.file_path = (dir / "folder").string();
  EXPECT_TRUE(download_chunked(events, onto_folder, fast()).error().starts_with("创建文件失败: "));
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ChunkedDownload, TheCommandTakesNullHeadersAndItsOwnPartSize) {
  const std::string content = random_bytes(100'000, 17);
  RangeServer server(content);
  // The command takes its mediator from env, so the events checked below show that it passes that
  // one on.
  ipc::CommandEnv env{events, runtime::shared().blocking};
  const auto result = download_file_chunked(env, server.url(), target, std::nullopt, content.size(), std::nullopt,
                                            std::nullopt);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(target_sha(), digest_hex("SHA256", content));
  EXPECT_FALSE(events.events().empty()) << "events reach the env's mediator";
  const auto seen = server.requests();
  // 100000 bytes are more than kPart and would take two requests with the options from fast(). A
  // single request for bytes 0 to 99999, both included, shows that the command cuts by larger
  // parts of its own.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].range, "bytes=0-99999");
}

TEST(CancelDownload, LogsAPageSuppliedIdCutShort) {
  const std::string id(10'000, 'x');
  ::testing::internal::CaptureStdout();
  // No download has this id, so the call returns false, but it still logs the id.
  EXPECT_FALSE(cancel_download(id));
  const std::string logged = ::testing::internal::GetCapturedStdout();
  // The first 64 characters stay, followed by an ellipsis of three bytes in UTF-8, 67 bytes in
  // all. The limit of 300 leaves room for the rest of the log line, but not for the 10000
  // characters of the id.
  EXPECT_NE(logged.find(std::string(64, 'x') + "…"), std::string::npos) << logged.substr(0, 200);
  EXPECT_LT(logged.size(), 300u);
}

}  // namespace
}  // namespace lumdra::http
