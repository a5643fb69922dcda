#include "http/downloads/download_worker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/log_line.hpp"
#include "base/log_text.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "http/downloads/download_support.hpp"

namespace lumdra::http::chunked {

namespace {

// Parts finished since the process started, over every download.
std::atomic<std::uint64_t> g_finished_parts{0};

// Statuses a later attempt may find changed.
bool worth_retrying(int status) {
  return status == 408 || status == 429 || status == 502 || status == 503 || status == 504;
}

// Opens the file for one attempt; in fixed-size mode it must reach the part's end.
Result<int> open_for_part(const Context& ctx, const DownloadPart& part) {
  const int fd = ::open(ctx.write_path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return fail("打开文件失败: " + last_os_error_text());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const std::string cause = last_os_error_text();
    ::close(fd);
    return fail("获取文件信息失败: " + cause);
  }
  if (ctx.size_fixed && static_cast<std::uint64_t>(st.st_size) < part.end + 1) {
    if (::ftruncate(fd, static_cast<off_t>(part.end + 1)) != 0) {
      const std::string cause = last_os_error_text();
      ::close(fd);
      return fail("扩展文件失败: " + cause);
    }
  }
  return fd;
}

// One request for the part. `counted` is how many of the part's bytes the
// progress already holds (from earlier attempts); only bytes beyond it are
// added.
PartOutcome run_attempt(Context& ctx, Worker& worker, std::size_t index, const DownloadPart& part,
                        std::uint64_t& counted) {
  RangeExpectation expect;
  expect.part = part;
  expect.exact = ctx.size_fixed;
  expect.whole_file_ok = ctx.size_fixed && ctx.single_part;
  expect.whole_file_any_size = !ctx.size_fixed && part.start == 0;
  expect.past_end_ok = !ctx.size_fixed;
  if (ctx.size_fixed) expect.file_size = ctx.total;

  Request request;
  request.url = ctx.url;
  request.headers = ctx.headers;
  request.headers.push_back({"Range", range_value(part)});
  request.timeout = ctx.options.request_timeout;
  request.decode_content = false;
  request.http1_only = true;
  request.receive_buffer = ctx.options.receive_buffer;
  request.pool = &worker.pool;

  RangeVerdict verdict;
  int status = 0;
  bool head_seen = false;
  std::optional<std::string> open_error;
  int fd = -1;
  std::uint64_t written = 0;  // in the file
  std::size_t fill = 0;       // gathered, not yet written
  // Another worker took over the rest of the part: the body is read as far
  // as the part now ends.
  bool cut = false;
  PartManager::Reach& reach = ctx.parts.reach(index);
  reach.restart();

  const auto stopping = [&] { return ctx.stopping() || ctx.parts.dropped(index); };
  // Writes `bytes` (the gathered ones, or a large piece straight from curl's
  // buffer) through the download's writer: waiting workers sleep instead of
  // spinning on the file's lock in the kernel.
  const auto write = [&](std::string_view bytes) -> Result<void> {
    if (auto w = ctx.writer.write(fd, bytes, part.start + written); !w) return fail("写入文件失败: " + w.error());
    written += bytes.size();
    if (written > counted) {
      ctx.progress.add(written - counted, false);
      counted = written;
    }
    return ok();
  };
  const auto flush = [&]() -> Result<void> {
    if (fill == 0) return ok();
    const std::size_t n = fill;
    fill = 0;
    return write(std::string_view(worker.buffer.get(), n));
  };

  Hooks hooks;
  hooks.should_abort = stopping;
  hooks.on_head = [&](const Response& head) {
    head_seen = true;
    status = head.status;
    verdict = check_range_answer(expect, head.status, head.headers);
    // A whole-file answer to a range of unknown size: the server ignores ranges.
    if (!ctx.size_fixed && head.status == 200) {
      ctx.parts.take_whole_file();
      if (index != 0) return false;
    }
    if (verdict.kind != RangeVerdict::Kind::body) return false;
    auto opened = open_for_part(ctx, part);
    if (!opened) {
      open_error = opened.error();
      return false;
    }
    fd = opened.value();
    return true;
  };
  hooks.on_body = [&](std::string_view chunk) -> Result<bool> {
    if (stopping()) return fail(kCancelled);
    const std::uint64_t room = verdict.length - written - fill;
    std::string_view take = chunk.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), room)));
    if (ctx.size_fixed) {
      const std::size_t kept = reach.claim(take.size());
      cut = kept < take.size();
      take = take.substr(0, kept);
    }
    while (!take.empty()) {
      if (fill == 0 && take.size() >= worker.direct_min) {
        if (auto w = write(take); !w) return fail(w.error());
        break;
      }
      const std::size_t n = std::min(take.size(), worker.capacity - fill);
      copy_for_handoff(worker.buffer.get() + fill, take.data(), n);
      fill += n;
      take.remove_prefix(n);
      if (fill == worker.capacity) {
        if (auto w = flush(); !w) return fail(w.error());
      }
    }
    if (cut) return false;
    if (chunk.size() > room) return fail("分片数据超出范围: 应为 " + str(verdict.length) + " 字节");
    return true;
  };

  const Outcome outcome = perform(request, hooks);
  std::optional<std::string> last_write_error;
  const bool finished = outcome.ok() || (cut && outcome.failure.kind == Failure::stopped);
  if (finished && fd >= 0) {
    if (auto w = flush(); !w) last_write_error = w.error();
  }
  if (fd >= 0) ::close(fd);

  PartOutcome result;
  const auto failed = [&](std::string error) {
    result.error = std::move(error);
    result.aborted = ctx.stopping();
    result.dropped = ctx.parts.dropped(index);
    return result;
  };
  if (ctx.parts.dropped(index)) return failed(kCancelled);

  if (finished) {
    if (last_write_error) return failed(*last_write_error);
    const std::uint64_t due = cut ? ctx.parts.part(index).length() : verdict.length;
    if (!verdict.to_end && written != due) {
      return failed("分片数据不完整: 收到 " + str(written) + " 字节，应为 " + str(due) + " 字节");
    }
    result.ok = true;
    result.written = written;
    result.total = verdict.to_end ? std::optional<std::uint64_t>(written) : verdict.total;
    result.whole_file = verdict.whole_file;
    return result;
  }
  const FailureInfo& why = outcome.failure;
  switch (why.kind) {
    case Failure::aborted:
      return failed(kCancelled);
    case Failure::sink_failed:
      return failed(why.message);
    case Failure::stopped:
      if (open_error) return failed(*open_error);
      switch (verdict.kind) {
        case RangeVerdict::Kind::past_end:
          result.ok = true;
          result.past_end = true;
          result.total = verdict.total;
          return result;
        case RangeVerdict::Kind::bad_status:
          result.definite = !worth_retrying(status);
          return failed("分片请求失败，状态码: " + status_text(status));
        case RangeVerdict::Kind::mismatch:
          return failed("分片响应范围不符: 请求 " + range_value(part) + "，响应 " + verdict.detail);
        case RangeVerdict::Kind::body:
          break;
      }
      return failed(kCancelled);
    case Failure::invalid_request:
      return failed("创建Range头失败: " + why.message);
    case Failure::timeout:
      if (head_seen) return failed("读取数据失败: " + why.message);
      return failed("发送分片请求失败: " + why.message);
    default:
      if (head_seen) return failed("读取数据失败: " + why.message);
      // Refused, closed without an answer, or redirected in a loop.
      result.definite = true;
      return failed("发送分片请求失败: " + why.message);
  }
}

}  // namespace

PartOutcome run_part(Context& ctx, Worker& worker, std::size_t index) {
  DownloadPart part = ctx.parts.part(index);
  const int attempts = std::max(ctx.options.attempts, 1);
  PartOutcome cancelled;
  cancelled.aborted = true;
  cancelled.error = kCancelled;
  PartOutcome dropped;
  dropped.dropped = true;
  std::uint64_t counted = 0;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (ctx.stopping()) return cancelled;
    if (ctx.parts.dropped(index)) return dropped;
    part = ctx.parts.part(index);  // it may have been cut meanwhile
    PartOutcome outcome = run_attempt(ctx, worker, index, part, counted);
    if (outcome.dropped) return dropped;
    if (outcome.ok) {
      const std::uint64_t before = g_finished_parts.fetch_add(1);
      if (before % 100 == 0) log_line("已完成 " + str(before + 1) + " 个分片下载");
      ctx.progress.add(0, true);
      return outcome;
    }
    if (outcome.aborted || ctx.stopping()) return cancelled;
    // A first part the link refuses outright ends the whole download: with an
    // unknown size every later part would be refused the same way.
    if (index == 0 && outcome.definite) {
      ctx.parts.give_up(outcome.error);
      return outcome;
    }
    if (attempt < attempts) {
      log_line("分片 " + str(part.start) + "-" + str(part.end) + " 第" + std::to_string(attempt) +
               "次重试: " + outcome.error);
      if (ctx.parts.wait_aborted_for(ctx.options.retry_wait)) return cancelled;
    }
  }
  PartOutcome failed;
  failed.error = "分片 " + str(part.start) + "-" + str(part.end) + " 下载失败，已重试" + std::to_string(attempts) + "次";
  return failed;
}

}  // namespace lumdra::http::chunked
