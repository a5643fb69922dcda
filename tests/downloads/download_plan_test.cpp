/*
 * Checks the arithmetic that cuts a download into byte ranges and the judgement of what an HTTP
 * server answers to a range request. Ranges are written with both ends inclusive, so a part's
 * length is end minus start plus one. The planning tests go from fixed plans to sizes chosen at
 * run time, then to taking over part of another worker's range. The later tests parse
 * Content-Range and then feed status and headers to check_range_answer. Most tests are tables
 * whose row name is printed on failure, and they share no mutable state.
 */
#include "http/downloads/download_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumdra::http {
namespace {

constexpr std::uint64_t kMiB20 = 20'971'520;

TEST(FixedSizePlan, CutsTwentyMebibytePartsWithAShorterLastOne) {
  EXPECT_EQ(fixed_size_plan(kMiB20), (std::vector<DownloadPart>{{0, kMiB20 - 1}}));
  // One byte past the part size opens a second part whose start equals its end, because the end is
  // inclusive.
  EXPECT_EQ(fixed_size_plan(kMiB20 + 1), (std::vector<DownloadPart>{{0, kMiB20 - 1}, {kMiB20, kMiB20}}));
  EXPECT_EQ(fixed_size_plan(1), (std::vector<DownloadPart>{{0, 0}}));
  EXPECT_TRUE(fixed_size_plan(0).empty());
  EXPECT_EQ(fixed_size_plan(10, 4), (std::vector<DownloadPart>{{0, 3}, {4, 7}, {8, 9}}));
}

TEST(FixedSizePlan, ReachesTheLargestOffsetsWithoutWrapping) {
  const std::uint64_t max = UINT64_MAX;
  // The part size is 2^63, so the second part starts there and a full-size end computed as start
  // plus size would wrap to 0. The end has to be clamped to the last byte, max - 1.
  const auto plan = fixed_size_plan(max, max / 2 + 1);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[1].end, max - 1);
}

// The basic share is the bytes left divided by idle workers, rounded up: 10 bytes among 3 gives 4.
// With a span above 0, speed times span caps that share, and a speed of 0 falls back to the least
// part. The bounds apply afterwards, with the least winning over a smaller largest. A remainder
// below the least is absorbed: of 30 MiB, cutting 20 would strand 10, so all 30 go out.
TEST(NextPartLength, GivesEachIdleWorkerItsShareWithinTheBoundsAndTheMeasuredSpeed) {
  constexpr std::uint64_t kMiB = 1 << 20;
  const struct {
    const char* name;
    std::uint64_t left;
    std::size_t idle;
    std::uint64_t part_min, part_max;
    double bytes_per_second, span_seconds;
    std::uint64_t length;
  } cases[] = {
      {"one share of 16", 1024 * kMiB, 16, 20 * kMiB, 256 * kMiB, 0, 0, 64 * kMiB},
      {"an unmeasured connection starts with the least part", 1024 * kMiB, 16, 20 * kMiB, 256 * kMiB, 0, 1, 20 * kMiB},
      {"a measured one with its span's worth", 1024 * kMiB, 16, 20 * kMiB, 256 * kMiB, 30.0 * kMiB, 1, 30 * kMiB},
      {"a share rounds up", 10, 3, 1, 100, 0, 0, 4},
      {"no more than the largest part", 1024 * kMiB, 2, 20 * kMiB, 256 * kMiB, 0, 0, 256 * kMiB},
      {"a slow connection gets its span's worth", 1024 * kMiB, 2, 1 * kMiB, 256 * kMiB, 2.0 * kMiB, 10, 20 * kMiB},
      {"a fast one its share", 1024 * kMiB, 16, 1 * kMiB, 256 * kMiB, 100.0 * kMiB, 10, 64 * kMiB},
      {"never below the least part", 1024 * kMiB, 2, 20 * kMiB, 256 * kMiB, 1.0, 10, 20 * kMiB},
      {"the rest whole rather than a rest below the least", 30 * kMiB, 4, 20 * kMiB, 256 * kMiB, 0, 1, 30 * kMiB},
      {"the last bytes", 5, 8, 20 * kMiB, 256 * kMiB, 0, 1, 5},
      {"no idle worker counts as one", 7, 0, 1, 100, 0, 0, 7},
      {"a largest part below the least is the least", 100, 1, 10, 5, 0, 0, 10},
      {"nothing left", 0, 4, 1, 100, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_part_length(c.left, c.idle, c.part_min, c.part_max, c.bytes_per_second, c.span_seconds), c.length)
        << c.name;
  }
}

// The thief's share is left * thief / (victim + thief), so speeds 1 and 3 give it 750 of 1000. If
// either speed is 0 the split is half, rounded down. Both sides must keep at least steal_min: the
// 1:1000 row would give 999 but stops at 900. Below twice that least, nothing is taken.
TEST(TakenOverLength, SplitsWhatIsLeftSoThatBothEndTogether) {
  const struct {
    const char* name;
    std::uint64_t left;
    double victim_rate, thief_rate;
    std::uint64_t steal_min;
    std::uint64_t taken;
  } cases[] = {
      {"equal speeds: half", 1000, 5, 5, 10, 500},
      {"no speed known: half", 1001, 0, 0, 10, 500},
      {"the victim's speed unknown: half", 1000, 0, 7, 10, 500},
      {"a thief three times as fast takes three quarters", 1000, 1, 3, 10, 750},
      {"a much faster thief leaves the victim its least", 1000, 1, 1000, 100, 900},
      {"a much slower thief takes at least the least", 1000, 1000, 1, 100, 100},
      {"too little left for two", 19, 1, 1, 10, 0},
      {"just enough for two", 20, 1, 1, 10, 10},
      {"a least of 0 counts as 1", 2, 0, 0, 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(taken_over_length(c.left, c.victim_rate, c.thief_rate, c.steal_min), c.taken) << c.name;
  }
}

// Rounding up by adding part_size - 1 before dividing would overflow for the UINT64_MAX rows,
// giving a tiny count instead of the true one.
TEST(PartCount, CountsWithoutWrappingNearTheLargestSize) {
  const struct {
    std::uint64_t size;
    std::uint64_t part_size;
    std::uint64_t parts;
  } cases[] = {
      {0, kMiB20, 0},
      {1, kMiB20, 1},
      {kMiB20, kMiB20, 1},
      {kMiB20 + 1, kMiB20, 2},
      {UINT64_MAX, kMiB20, UINT64_MAX / kMiB20 + 1},
      {UINT64_MAX - 5, 1ull << 62, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(part_count(c.size, c.part_size), c.parts) << c.size;
  EXPECT_FALSE(part_count(10, 0));
}

TEST(PartCount, TheLargestDownloadFitsThePlanLimits) {
  // The limit is part size times kMaxParts until that passes kMaxFileSize, which then caps it, as
  // the 2^60 part size shows.
  EXPECT_EQ(max_download_size(kMiB20), kMiB20 * kMaxParts);
  EXPECT_EQ(part_count(max_download_size(kMiB20), kMiB20), kMaxParts);
  EXPECT_EQ(max_download_size(1ull << 60), kMaxFileSize);
  EXPECT_EQ(max_download_size(0), 0u);
}

TEST(DynamicPlan, CoversTheFirstTenGibibytesInFullParts) {
  const auto plan = dynamic_plan(0, kDynamicParts);
  ASSERT_EQ(plan.size(), 512u);
  EXPECT_EQ(plan.front(), (DownloadPart{0, kMiB20 - 1}));
  EXPECT_EQ(plan.back().end + 1, 10'737'418'240ull);
  // The first argument is a part index, not an offset: index 512 times 20 MiB is 10 GiB, exactly
  // where the previous batch ended.
  const auto next = dynamic_plan(512, 2);
  EXPECT_EQ(next.front().start, 10'737'418'240ull);
}

TEST(DynamicPlan, StopsWhereOffsetsWouldPassTheLimit) {
  // UINT64_MAX divides evenly by 3, so three parts reach offset UINT64_MAX - 1 and the end of a
  // fourth would wrap. The plan comes back shorter than the ten parts requested.
  const auto plan = dynamic_plan(0, 10, UINT64_MAX / 3);
  EXPECT_EQ(plan.size(), 3u);
}

TEST(ParseContentRange, ReadsTheFormsServersSend) {
  const auto full = parse_content_range("bytes 0-99/200");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->first, 0u);
  EXPECT_EQ(full->last, 99u);
  EXPECT_EQ(full->total, 200u);
  // The unit matches regardless of case, and a total of * is valid but leaves total unset.
  const auto open_total = parse_content_range("Bytes 5-9/*");
  ASSERT_TRUE(open_total);
  EXPECT_FALSE(open_total->total);
  const auto unsatisfied = parse_content_range("bytes */42");
  ASSERT_TRUE(unsatisfied);
  EXPECT_TRUE(unsatisfied->unsatisfied);
  EXPECT_EQ(unsatisfied->total, 42u);

  // The last position is inclusive, so 0-20 cannot fit in 20 bytes. The final entry has a number
  // too large for 64 bits, which must be rejected rather than wrapped.
  for (const char* bad : {"", "bytes", "bytes 9-5/20", "bytes 0-20/20", "items 0-1/2", "bytes 0-1", "bytes a-1/2",
                          "bytes */*", "bytes 0-99999999999999999999/1"}) {
    EXPECT_FALSE(parse_content_range(bad)) << bad;
  }
}

// An empty argument leaves its header out entirely instead of sending it with a blank value.
std::vector<Header> with(std::string content_range, std::string content_length = "") {
  std::vector<Header> h;
  if (!content_range.empty()) h.push_back({"Content-Range", std::move(content_range)});
  if (!content_length.empty()) h.push_back({"Content-Length", std::move(content_length)});
  return h;
}

TEST(CheckRangeAnswer, AcceptsOnlyTheRangeThatWasAsked) {
  using K = RangeVerdict::Kind;
  RangeExpectation exact{{10, 19}};
  // A non-exact expectation accepts a short 206 only if it ends at the stated total or the total
  // is unknown: 10-14/15 yields 5 bytes, while 10-14/30 is a mismatch.
  RangeExpectation open{{10, 19}, /*exact=*/false, false, /*past_end_ok=*/true};
  RangeExpectation whole{{0, 9}, true, /*whole_file_ok=*/true};
  RangeExpectation sized{{10, 19}, true, false, false, /*file_size=*/30};
  const struct {
    const char* name;
    RangeExpectation expect;
    int status;
    std::vector<Header> headers;
    K kind;
    std::uint64_t length;
  } cases[] = {
      {"exact 206", exact, 206, with("bytes 10-19/30", "10"), K::body, 10},
      {"206 without Content-Range", exact, 206, with(""), K::mismatch, 0},
      {"206 at another offset", exact, 206, with("bytes 11-20/30"), K::mismatch, 0},
      {"206 short of the part", exact, 206, with("bytes 10-14/15"), K::mismatch, 0},
      {"206 longer than the part", exact, 206, with("bytes 10-29/30"), K::mismatch, 0},
      {"Content-Length disagrees", exact, 206, with("bytes 10-19/30", "11"), K::mismatch, 0},
      {"short at the stated end", open, 206, with("bytes 10-14/15"), K::body, 5},
      {"short with unknown total", open, 206, with("bytes 10-14/*"), K::body, 5},
      {"short before the stated end", open, 206, with("bytes 10-14/30"), K::mismatch, 0},
      {"200 for a part", exact, 200, with(""), K::mismatch, 0},
      {"200 for the whole file", whole, 200, with("", "10"), K::body, 10},
      {"200 of another length", whole, 200, with("", "11"), K::mismatch, 0},
      {"416 with a known size", exact, 416, with("bytes */30"), K::bad_status, 0},
      {"416 past the end", open, 416, with("bytes */8"), K::past_end, 0},
      {"412 past the end", open, 412, with(""), K::past_end, 0},
      {"other 2xx", exact, 204, with(""), K::mismatch, 0},
      {"403", exact, 403, with(""), K::bad_status, 0},
      {"stated total differs", sized, 206, with("bytes 10-19/31"), K::mismatch, 0},
      {"stated total agrees", sized, 206, with("bytes 10-19/30"), K::body, 10},
  };
  for (const auto& c : cases) {
    const auto v = check_range_answer(c.expect, c.status, c.headers);
    EXPECT_EQ(v.kind, c.kind) << c.name;
    // Length is compared only for accepted bodies, so the 0 in other rows is filler.
    if (c.kind == K::body) {
      EXPECT_EQ(v.length, c.length) << c.name;
    }
    if (c.kind == K::mismatch) {
      EXPECT_FALSE(v.detail.empty()) << c.name;
    }
  }
}

TEST(CheckRangeAnswer, TakesAWholeFileOfUnknownSizeFromOffsetZero) {
  using K = RangeVerdict::Kind;
  RangeExpectation first{{0, 9}, false, false, true};
  // This lets a 200 stand in for the part even though its 25 bytes exceed the 10 asked for.
  // Without a Content-Length the body is read to its end, which to_end signals.
  first.whole_file_any_size = true;
  const auto stated = check_range_answer(first, 200, with("", "25"));
  EXPECT_EQ(stated.kind, K::body);
  EXPECT_TRUE(stated.whole_file);
  EXPECT_FALSE(stated.to_end);
  EXPECT_EQ(stated.length, 25u);
  const auto unstated = check_range_answer(first, 200, with(""));
  EXPECT_EQ(unstated.kind, K::body);
  EXPECT_TRUE(unstated.to_end);

  RangeExpectation later = first;
  // A 200 body begins at byte 0, so it cannot serve a part starting at 10, even with the same flag
  // set.
  later.part = {10, 19};
  EXPECT_EQ(check_range_answer(later, 200, with("", "25")).kind, K::mismatch);
}

TEST(CheckRangeAnswer, OnlyA416StatesTheSizeOfTheFile) {
  RangeExpectation open{{10, 19}, false, false, true};
  EXPECT_EQ(check_range_answer(open, 416, with("bytes */0")).total, 0u);
  EXPECT_FALSE(check_range_answer(open, 412, with("bytes */0")).total);
}

}  // namespace
}  // namespace lumdra::http
