/*
 * Cuts a download into byte ranges and judges whether a server's answer fits the range asked for.
 * The planning functions turn sizes and measured speeds into parts or part lengths. On the answer
 * side, check_range_answer() weighs status and headers against a RangeExpectation, reading
 * Content-Range through parse_content_range(); check_partial_answer() builds such an expectation
 * from a request's own Range header and hands it on. The functions share no state.
 */
#include "http/downloads/download_plan.hpp"

#include "base/ascii.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace lumdra::http {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A whole run of decimal digits, or nothing.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars reports overflow through ec and takes no leading space or sign here; the end check
  // refuses trailing characters, so "12x" gives nothing rather than 12.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

RangeVerdict mismatch(std::string detail) {
  RangeVerdict v;
  v.kind = RangeVerdict::Kind::mismatch;
  v.detail = std::move(detail);
  return v;
}

}  // namespace

std::optional<std::uint64_t> part_count(std::uint64_t size, std::uint64_t part_size) {
  if (part_size == 0) return std::nullopt;
  // Adding the remainder separately avoids size + part_size - 1, which could wrap: 45 bytes in
  // parts of 20 give 2 + 1 = 3.
  return size / part_size + (size % part_size != 0 ? 1 : 0);
}

std::uint64_t max_download_size(std::uint64_t part_size) {
  if (part_size == 0) return 0;
  // Dividing first keeps the product below from overflowing.
  if (part_size > kMaxFileSize / kMaxParts) return kMaxFileSize;
  return part_size * kMaxParts;
}

std::vector<DownloadPart> fixed_size_plan(std::uint64_t size, std::uint64_t part_size) {
  std::vector<DownloadPart> parts;
  const auto count = part_count(size, part_size);
  if (!count) return parts;
  if (*count <= kMaxParts) parts.reserve(static_cast<std::size_t>(*count));
  for (std::uint64_t start = 0; start < size;) {
    // Compares the distance left rather than start + part_size, which could wrap. For 45 bytes in
    // parts of 20, the start at 40 has 4 < 19, so the last part is 40-44 and start becomes 45,
    // ending the loop.
    const std::uint64_t end = size - 1 - start < part_size - 1 ? size - 1 : start + part_size - 1;
    parts.push_back({start, end});
    start = end + 1;
  }
  return parts;
}

std::uint64_t next_part_length(std::uint64_t left, std::size_t idle, std::uint64_t part_min, std::uint64_t part_max,
                               double bytes_per_second, double span_seconds) {
  if (left == 0) return 0;
  part_min = std::max<std::uint64_t>(part_min, 1);
  part_max = std::max(part_max, part_min);
  // Rounded up, and no idle worker counts as one: 100 bytes among 3 give 34.
  const std::uint64_t share = left / std::max<std::size_t>(idle, 1) + (left % std::max<std::size_t>(idle, 1) != 0);
  std::uint64_t length = std::min(share, part_max);
  if (span_seconds > 0) {
    // Until its connection is measured, a worker starts with the least part.
    const double paced = bytes_per_second > 0 ? bytes_per_second * span_seconds : static_cast<double>(part_min);
    // Compared as double before the cast, so only a value below length is converted, and that fits
    // 64 bits.
    if (paced < static_cast<double>(length)) length = static_cast<std::uint64_t>(paced);
  }
  length = std::max(length, part_min);
  // length may have been raised above left, hence the inner min. With left 25, part_min 10 and a
  // length of 20, only 5 would remain, so all 25 are given; in this way the result can exceed
  // part_max.
  return left - std::min(length, left) < part_min ? left : length;
}

std::uint64_t taken_over_length(std::uint64_t left, double victim_rate, double thief_rate, std::uint64_t steal_min) {
  steal_min = std::max<std::uint64_t>(steal_min, 1);
  // Past this test left is at least twice steal_min, so the clamp below has ordered bounds, as
  // std::clamp requires.
  if (left / 2 < steal_min) return 0;
  double share = 0.5;
  // With 100 bytes left, a victim at 10 and a thief at 30 bytes per second, the thief gets 75 and
  // the victim keeps 25: 2.5 seconds for each.
  if (victim_rate > 0 && thief_rate > 0) share = thief_rate / (victim_rate + thief_rate);
  const auto piece = static_cast<std::uint64_t>(static_cast<double>(left) * share);
  return std::clamp(piece, steal_min, left - steal_min);
}

std::vector<DownloadPart> dynamic_plan(std::uint64_t first_index, std::size_t count, std::uint64_t part_size) {
  std::vector<DownloadPart> parts;
  if (part_size == 0) return parts;
  parts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t index = first_index + i;
    // This check guards the product index * part_size, the next one the part's last byte. Where
    // either would wrap, the plan ends with fewer than count parts.
    if (index > kMax / part_size) break;
    const std::uint64_t start = index * part_size;
    if (kMax - start < part_size - 1) break;
    parts.push_back({start, start + part_size - 1});
  }
  return parts;
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  value = ascii::trim_ows(value);
  constexpr std::string_view unit = "bytes";
  if (value.size() <= unit.size()) return std::nullopt;
  for (std::size_t i = 0; i < unit.size(); ++i) {
    if (ascii::to_lower(value[i]) != unit[i]) return std::nullopt;
  }
  if (value[unit.size()] != ' ') return std::nullopt;
  value = ascii::trim_ows(value.substr(unit.size() + 1));
  const auto slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view range = value.substr(0, slash);
  const std::string_view total = value.substr(slash + 1);

  ContentRange out;
  if (total != "*") {
    out.total = number(total);
    if (!out.total) return std::nullopt;
  }
  if (range == "*") {
    if (!out.total) return std::nullopt;
    out.unsatisfied = true;
    return out;
  }
  const auto dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = number(range.substr(0, dash));
  const auto last = number(range.substr(dash + 1));
  if (!first || !last || *last < *first) return std::nullopt;
  // last is an index, so "0-99/100" passes and "0-100/100" fails. It also means that last + 1
  // cannot wrap where a total is stated.
  if (out.total && *last >= *out.total) return std::nullopt;
  out.first = *first;
  out.last = *last;
  return out;
}

std::string range_value(const DownloadPart& part) {
  return "bytes=" + std::to_string(part.start) + "-" + std::to_string(part.end);
}

// Goes by status: a 206 is judged by its Content-Range, a 200 by whether the caller can use a file
// sent from byte 0, and a 416 or 412 is past_end if allowed. Another 2xx is a mismatch; what
// remains, including a 416 without past_end_ok, is bad_status.
RangeVerdict check_range_answer(const RangeExpectation& expect, int status, const std::vector<Header>& headers) {
  const DownloadPart& part = expect.part;
  const std::string* content_length = find_header(headers, "Content-Length");
  // A Content-Length that disagrees with `n`.
  const auto length_differs = [&](std::uint64_t n) {
    // A missing or unreadable Content-Length is no disagreement; only a number that differs
    // counts.
    if (!content_length) return false;
    const auto stated = number(ascii::trim_ows(*content_length));
    return stated.has_value() && stated.value() != n;
  };

  if (status == 206) {
    const std::string* header = find_header(headers, "Content-Range");
    if (!header) return mismatch("206 Partial Content 缺少 Content-Range");
    const auto range = parse_content_range(*header);
    if (!range || range->unsatisfied || range->first != part.start || range->last > part.end) {
      return mismatch("Content-Range: " + *header);
    }
    if (range->last < part.end) {
      // Short of the part: acceptable only as the end of the file.
      if (expect.exact) return mismatch("Content-Range: " + *header);
      if (range->total && range->last + 1 != *range->total) return mismatch("Content-Range: " + *header);
    }
    if (expect.file_size && range->total && *range->total != *expect.file_size) {
      return mismatch("Content-Range: " + *header + "（文件大小应为 " + std::to_string(*expect.file_size) + "）");
    }
    RangeVerdict v;
    v.kind = RangeVerdict::Kind::body;
    v.length = range->last - range->first + 1;
    v.total = range->total;
    if (length_differs(v.length)) {
      return mismatch("Content-Length: " + *content_length + "，Content-Range: " + *header);
    }
    return v;
  }
  if (status == 200) {
    // A 200 body begins at byte 0, so for a part that starts later its bytes would belong to
    // another offset.
    if (!(expect.whole_file_ok || expect.whole_file_any_size) || part.start != 0) {
      return mismatch("200 OK（未按 Range 返回）");
    }
    if (expect.whole_file_any_size) {
      RangeVerdict v;
      v.kind = RangeVerdict::Kind::body;
      v.whole_file = true;
      const auto stated = content_length ? number(ascii::trim_ows(*content_length)) : std::nullopt;
      v.to_end = !stated;
      // kMax stands for an unstated length; to_end marks that case.
      v.length = stated.value_or(kMax);
      v.total = stated;
      return v;
    }
    if (length_differs(part.length())) {
      return mismatch("200 OK，Content-Length: " + *content_length);
    }
    RangeVerdict v;
    v.kind = RangeVerdict::Kind::body;
    v.length = part.length();
    v.total = part.length();
    v.whole_file = true;
    return v;
  }
  if ((status == 416 || status == 412) && expect.past_end_ok) {
    RangeVerdict v;
    v.kind = RangeVerdict::Kind::past_end;
    // Only a 416 speaks of the range; a 412 says nothing about the file.
    if (const std::string* header = status == 416 ? find_header(headers, "Content-Range") : nullptr) {
      if (auto range = parse_content_range(*header)) v.total = range->total;
    }
    return v;
  }
  if (status >= 200 && status <= 299) return mismatch(status_text(status));
  RangeVerdict v;
  v.kind = RangeVerdict::Kind::bad_status;
  return v;
}

RangeVerdict check_partial_answer(const std::string* asked, const std::vector<Header>& headers) {
  const std::string* header = find_header(headers, "Content-Range");
  const std::string answered = header ? "Content-Range: " + *header : "206 Partial Content 缺少 Content-Range";
  if (!asked) return mismatch("206 Partial Content，" + answered);
  std::string_view value = ascii::trim_ows(*asked);
  constexpr std::string_view unit = "bytes=";
  bool bytes = value.size() > unit.size();
  for (std::size_t i = 0; bytes && i < unit.size(); ++i) bytes = ascii::to_lower(value[i]) == unit[i];
  // Another unit leaves an empty view, which has no dash and so ends in the mismatch below.
  value = bytes ? ascii::trim_ows(value.substr(unit.size())) : std::string_view{};
  const auto dash = value.find('-');
  if (dash == std::string_view::npos || value.find(',') != std::string_view::npos) return mismatch(answered);
  const std::string_view from = ascii::trim_ows(value.substr(0, dash));
  const std::string_view to = ascii::trim_ows(value.substr(dash + 1));

  if (from.empty()) {
    // The last `suffix` bytes: only the stated size says where they start.
    const auto suffix = number(to);
    const auto range = header ? parse_content_range(*header) : std::nullopt;
    if (!suffix || *suffix == 0 || !range || range->unsatisfied || !range->total) return mismatch(answered);
    const std::uint64_t total = *range->total;
    // With 1000 bytes in total, a suffix of 200 must be answered by 800-999; a suffix of 5000 is
    // cut to the whole file, 0-999.
    if (range->first != total - std::min(*suffix, total) || range->last + 1 != total) return mismatch(answered);
    RangeExpectation whole_tail;
    // The range has just been checked, so it serves as its own expectation; the call still
    // compares Content-Length and fills in the verdict.
    whole_tail.part = {range->first, range->last};
    return check_range_answer(whole_tail, 206, headers);
  }
  const auto first = number(from);
  // "bytes=500-" becomes 500 to kMax; with exact off below, an answer ending at the file's last
  // byte fits it.
  const auto last = to.empty() ? std::optional<std::uint64_t>(kMax) : number(to);
  if (!first || !last || *last < *first) return mismatch(answered);
  RangeExpectation expect;
  expect.part = {*first, *last};
  expect.exact = false;
  return check_range_answer(expect, 206, headers);
}

}  // namespace lumdra::http
