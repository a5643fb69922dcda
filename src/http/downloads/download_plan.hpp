// Parts of a ranged download and the integrity rule for ranged answers.
//
// A part is a byte range [start, end], both inclusive. A plan of known size
// cuts the file into parts of `part_size` bytes (only the last may be
// shorter); a plan of unknown size is a run of full-size parts that the
// downloader extends while the file goes on.
//
// check_range_answer() is the one place that decides whether a response to
// "Range: bytes=start-end" may be written at `start`: a 206 whose
// Content-Range starts at `start` and covers the part (or, where allowed,
// stops early at the stated end of the file), or a 200 when the part is the
// whole file. Everything else is a status fault or a range mismatch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/curl_client.hpp"

namespace lumdra::http {

inline constexpr std::uint64_t kPartSize = 20ull * 1024 * 1024;
// Parts planned at a time when the file size is unknown (10 GiB of 20 MiB parts).
inline constexpr std::size_t kDynamicParts = 512;
// The most parts one download may have (5 TiB of 20 MiB parts), and the
// largest size any download may state.
inline constexpr std::size_t kMaxParts = std::size_t{1} << 18;
inline constexpr std::uint64_t kMaxFileSize = std::uint64_t{1} << 62;

struct DownloadPart {
  std::uint64_t start = 0;  // first byte, inclusive
  std::uint64_t end = 0;    // last byte, inclusive
  std::uint64_t length() const { return end - start + 1; }
  friend bool operator==(const DownloadPart&, const DownloadPart&) = default;
};

// Parts needed to cover `size` bytes; none when `part_size` is 0.
std::optional<std::uint64_t> part_count(std::uint64_t size, std::uint64_t part_size);

// The largest file a plan of `part_size` parts can cover: at most kMaxParts
// parts and kMaxFileSize bytes.
std::uint64_t max_download_size(std::uint64_t part_size);

// Parts covering [0, size); none for size 0. `part_size` must be above 0;
// the caller keeps `size` within max_download_size().
std::vector<DownloadPart> fixed_size_plan(std::uint64_t size, std::uint64_t part_size = kPartSize);

// `count` full-size parts, the first being part number `first_index` of the
// file; stops early where the offsets would pass 2^64 − 1.
std::vector<DownloadPart> dynamic_plan(std::uint64_t first_index, std::size_t count,
                                       std::uint64_t part_size = kPartSize);

// Sizing the parts of a file of known size from what is measured: a worker
// that takes a part gets its fair share of the bytes no part holds yet,
// `left` among the `idle` workers that hold none, but no more than
// `span_seconds` of `bytes_per_second` (its connection's last measured
// speed; while that is unknown, 0, the least part); never below `part_min`
// nor above `part_max`, and the rest whole when less than `part_min` would
// be left after it. A span of 0 sizes by the share alone. So parts are
// large while connections are fast and small where one is slow.
std::uint64_t next_part_length(std::uint64_t left, std::size_t idle, std::uint64_t part_min, std::uint64_t part_max,
                               double bytes_per_second, double span_seconds);

// The take-over of a running part's tail: of the `left` bytes it has still
// to receive at `victim_rate` bytes per second, the last ones go to a worker
// expected to go at `thief_rate`, as many as make both end together (half
// when a rate is unknown, 0). Each side keeps at least `steal_min` bytes;
// 0 when `left` cannot give that.
std::uint64_t taken_over_length(std::uint64_t left, double victim_rate, double thief_rate, std::uint64_t steal_min);

// "bytes first-last/total" or "bytes first-last/*"; "bytes */total" (the
// form of a 416) gives first = last = 0 and `unsatisfied`.
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;  // none for "*"
  bool unsatisfied = false;
};
std::optional<ContentRange> parse_content_range(std::string_view value);

// "Range" header value for a part: "bytes=start-end".
std::string range_value(const DownloadPart& part);

struct RangeExpectation {
  DownloadPart part;
  // The answer must cover the whole part. When false it may stop early, but
  // only at the end of the file (the stated total, when one is stated).
  bool exact = true;
  // A 200 carrying the whole file is acceptable: the part starts at 0 and is
  // all there is.
  bool whole_file_ok = false;
  // 416 and 412 mean "nothing at this offset" rather than a fault.
  bool past_end_ok = false;
  // The size the file must have; a different stated total is a mismatch.
  std::optional<std::uint64_t> file_size;
  // A 200 from offset 0 is the whole file, of whatever size (the size is not
  // known): the server ignores ranges.
  bool whole_file_any_size = false;
};

struct RangeVerdict {
  enum class Kind {
    body,        // write `length` bytes at part.start
    past_end,    // nothing to write here
    bad_status,  // a status that is not an answer to the range
    mismatch,    // a 2xx that does not match the range; `detail` says how
  };
  Kind kind = Kind::bad_status;
  std::uint64_t length = 0;
  bool to_end = false;      // no length was stated: the body runs to its end
  bool whole_file = false;  // a 200 carrying the whole file
  // The file size the server stated (for a past-end answer, only a 416's).
  std::optional<std::uint64_t> total;
  std::string detail;
};

RangeVerdict check_range_answer(const RangeExpectation& expect, int status, const std::vector<Header>& headers);

// The same rule for a 206 to a plain request that carried `asked` as its
// one "Range" header (null: none, or more than one): the answer must match a
// single range asked ("bytes=first-last", "bytes=first-" or "bytes=-suffix");
// the file may end inside it. A 206 to no range or to another range is a
// mismatch.
RangeVerdict check_partial_answer(const std::string* asked, const std::vector<Header>& headers);

}  // namespace lumdra::http
