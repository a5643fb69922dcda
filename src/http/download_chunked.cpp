#include "http/download_chunked.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "http/download_registry.hpp"
#include "http/download_support.hpp"

namespace lumdra::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kDefaultWorkers = 16;
constexpr const char* kCancelled = "已取消";

std::string str(std::uint64_t n) { return std::to_string(n); }

// Parts finished since the process started, over every download.
std::atomic<std::uint64_t> g_finished_parts{0};

// What one part ended with.
struct PartOutcome {
  bool ok = false;
  bool aborted = false;  // stopped by cancellation
  bool past_end = false;
  std::uint64_t written = 0;
  std::optional<std::uint64_t> total;  // the file size the server stated
  std::string error;
};

// Hands parts to workers in file order and takes them back. With an unknown
// size, a full part near the end of the plan adds the next run of parts, and
// an idle worker waits while a running part may still do so.
class PartManager {
 public:
  struct Slot {
    DownloadPart part;
    bool started = false;
    PartOutcome outcome;
  };

  PartManager(std::vector<DownloadPart> plan, bool dynamic, std::size_t batch, std::uint64_t part_size,
              std::size_t workers)
      : dynamic_(dynamic), batch_(batch), part_size_(part_size), workers_(workers) {
    for (const auto& part : plan) slots_.push_back(Slot{part});
  }

  std::optional<std::size_t> take() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return aborted() || next_ < slots_.size() || !dynamic_ || running_ == 0; });
    if (aborted() || next_ >= slots_.size()) return std::nullopt;
    slots_[next_].started = true;
    ++running_;
    return next_++;
  }

  DownloadPart part(std::size_t index) {
    std::lock_guard lock(mutex_);
    return slots_[index].part;
  }

  void finish(std::size_t index, PartOutcome outcome) {
    {
      std::lock_guard lock(mutex_);
      Slot& slot = slots_[index];
      const bool full = outcome.ok && outcome.written == slot.part.length();
      slot.outcome = std::move(outcome);
      --running_;
      if (dynamic_ && full && index + workers_ >= slots_.size()) {
        const auto more = dynamic_plan(slots_.size(), batch_, part_size_);
        for (const auto& part : more) slots_.push_back(Slot{part});
        if (!more.empty()) log_line("文件仍未结束，追加 " + str(more.size()) + " 个分片");
      }
    }
    cv_.notify_all();
  }

  void abort_all() {
    {
      std::lock_guard lock(mutex_);
      aborted_.store(true);
    }
    cv_.notify_all();
  }

  bool aborted() const { return aborted_.load(); }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return slots_.size();
  }

  // Call after every worker has ended.
  const std::vector<Slot>& slots() const { return slots_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Slot> slots_;
  std::size_t next_ = 0;
  std::size_t running_ = 0;
  std::atomic<bool> aborted_{false};
  const bool dynamic_;
  const std::size_t batch_;
  const std::uint64_t part_size_;
  const std::size_t workers_;
};

// Shared by the workers of one download.
struct Context {
  Context(ipc::Mediator& events, const ChunkedOptions& options, const ChunkedRequest& req,
          std::vector<Header> headers, CancelSignal& cancel, PartManager& parts)
      : events(events), options(options), url(req.url), file_path(req.file_path), headers(std::move(headers)),
        cancel(cancel), parts(parts) {}

  ipc::Mediator& events;
  const ChunkedOptions& options;
  const std::string& url;
  const std::string& file_path;
  const std::vector<Header> headers;
  bool size_fixed = false;
  std::uint64_t total = 0;   // the size in fixed-size mode
  bool single_part = false;  // the plan is one part from offset 0
  Clock::time_point start;
  std::atomic<std::uint64_t> downloaded{0};  // bytes of the current attempts
  CancelSignal& cancel;
  PartManager& parts;

  bool stopping() const { return cancel.cancelled() || parts.aborted(); }
};

// When a worker last sent an event, and what it has written since.
struct WorkerClock {
  Clock::time_point last_event;
  std::uint64_t bytes_since = 0;
};

void send_progress(Context& ctx) {
  DownloadProgress p;
  p.downloaded = ctx.downloaded.load();
  if (ctx.size_fixed && ctx.total > 0) {
    p.total = ctx.total;
    p.percentage = static_cast<double>(p.downloaded) / static_cast<double>(ctx.total) * 100.0;
  } else {
    p.total = p.downloaded;
    p.percentage = 0.0;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - ctx.start).count();
  p.speed = seconds > 0.0 ? static_cast<double>(p.downloaded) / seconds : 0.0;
  p.file_path = ctx.file_path;
  try {
    ctx.events.emit(kProgressEvent, Json(p));
  } catch (...) {
    // A failed send does not concern the download.
  }
}

// Opens the file for one attempt; in fixed-size mode it must reach the part's end.
Result<int> open_for_part(const Context& ctx, const DownloadPart& part) {
  const int fd = ::open(ctx.file_path.c_str(), O_WRONLY | O_CLOEXEC);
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

PartOutcome run_attempt(Context& ctx, const DownloadPart& part) {
  RangeExpectation expect;
  expect.part = part;
  expect.exact = ctx.size_fixed;
  expect.whole_file_ok = ctx.size_fixed && ctx.single_part;
  expect.past_end_ok = !ctx.size_fixed;
  if (ctx.size_fixed) expect.file_size = ctx.total;

  Request request;
  request.url = ctx.url;
  request.headers = ctx.headers;
  request.headers.push_back({"Range", range_value(part)});
  request.timeout = ctx.options.request_timeout;
  request.decode_content = false;
  request.http1_only = true;

  RangeVerdict verdict;
  int status = 0;
  bool head_seen = false;
  std::optional<std::string> open_error;
  int fd = -1;
  std::uint64_t written = 0;
  WorkerClock clock{Clock::now(), 0};

  Hooks hooks;
  hooks.should_abort = [&] { return ctx.stopping(); };
  hooks.on_head = [&](const Response& head) {
    head_seen = true;
    status = head.status;
    verdict = check_range_answer(expect, head.status, head.headers);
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
    if (ctx.stopping()) return fail(kCancelled);
    const std::uint64_t room = verdict.length - written;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), room));
    if (n > 0) {
      if (auto w = write_all_at(fd, chunk.substr(0, n), part.start + written); !w) {
        return fail("写入文件失败: " + w.error());
      }
      written += n;
      ctx.downloaded.fetch_add(n);
      clock.bytes_since += n;
      const auto now = Clock::now();
      if (now - clock.last_event >= ctx.options.progress_interval ||
          clock.bytes_since >= ctx.options.progress_bytes || written == verdict.length) {
        send_progress(ctx);
        clock.last_event = now;
        clock.bytes_since = 0;
      }
    }
    if (chunk.size() > room) return fail("分片数据超出范围: 应为 " + str(verdict.length) + " 字节");
    return true;
  };

  const Outcome outcome = perform(request, hooks);
  if (fd >= 0) ::close(fd);

  PartOutcome result;
  const auto failed = [&](std::string error) {
    ctx.downloaded.fetch_sub(written);
    result.error = std::move(error);
    result.aborted = ctx.stopping();
    return result;
  };

  if (outcome.ok()) {
    if (written != verdict.length) {
      return failed("分片数据不完整: 收到 " + str(written) + " 字节，应为 " + str(verdict.length) + " 字节");
    }
    result.ok = true;
    result.written = written;
    result.total = verdict.total;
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
          return failed("分片请求失败，状态码: " + status_text(status));
        case RangeVerdict::Kind::mismatch:
          return failed("分片响应范围不符: 请求 " + range_value(part) + "，响应 " + verdict.detail);
        case RangeVerdict::Kind::body:
          break;
      }
      return failed(kCancelled);
    case Failure::invalid_request:
      return failed("创建Range头失败: " + why.message);
    default:
      if (head_seen) return failed("读取数据失败: " + why.message);
      return failed("发送分片请求失败: " + why.message);
  }
}

PartOutcome run_part(Context& ctx, std::size_t index) {
  const DownloadPart part = ctx.parts.part(index);
  const int attempts = std::max(ctx.options.attempts, 1);
  PartOutcome cancelled;
  cancelled.aborted = true;
  cancelled.error = kCancelled;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (ctx.stopping()) return cancelled;
    PartOutcome outcome = run_attempt(ctx, part);
    if (outcome.ok) {
      const std::uint64_t before = g_finished_parts.fetch_add(1);
      if (before % 100 == 0) log_line("已完成 " + str(before + 1) + " 个分片下载");
      return outcome;
    }
    if (outcome.aborted || ctx.stopping()) return cancelled;
    if (attempt < attempts) {
      log_line("分片 " + str(part.start) + "-" + str(part.end) + " 第" + std::to_string(attempt) +
               "次重试: " + outcome.error);
      if (ctx.cancel.wait_for(ctx.options.retry_wait)) return cancelled;
    }
  }
  PartOutcome failed;
  failed.error = "分片 " + str(part.start) + "-" + str(part.end) + " 下载失败，已重试" + std::to_string(attempts) + "次";
  return failed;
}

// The caller's headers on top of the base set; unusable ones are skipped and
// a caller's name replaces an earlier header of the same name.
std::vector<Header> request_headers(const std::vector<Header>& caller) {
  std::vector<Header> headers = {{"Accept", "*/*"}, {"Accept-Language", "zh-CN"}, {"Connection", "keep-alive"}};
  log_line("使用通用基础请求头（网盘专属头由调用方传入）");
  const auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  for (const auto& header : caller) {
    if (!valid_header_name(header.name) || has_control_byte(header.value)) continue;
    std::erase_if(headers, [&](const Header& h) { return same(h.name, header.name); });
    if (same(header.name, "Range")) continue;  // each part sends its own
    headers.push_back(header);
  }
  return headers;
}


// The file size from a HEAD request, or nothing (then the size is found by downloading).
std::optional<std::uint64_t> probe_size(const ChunkedRequest& req, const std::vector<Header>& headers,
                                        const ChunkedOptions& options, const CancelSignal& cancel) {
  Request request;
  request.method = "HEAD";
  request.url = req.url;
  request.headers = headers;
  request.timeout = options.request_timeout;
  request.decode_content = false;
  request.http1_only = true;
  Hooks hooks;
  hooks.should_abort = [&] { return cancel.cancelled(); };
  const Outcome outcome = perform(request, hooks);
  if (!outcome.ok()) {
    log_line("HEAD请求失败: " + outcome.failure.message + "，将动态下载");
    return std::nullopt;
  }
  const Response& head = *outcome.response;
  if (head.status < 200 || head.status > 299) {
    log_line("HEAD请求失败，状态码: " + status_text(head.status) + "，将动态下载");
    return std::nullopt;
  }
  const auto length = parse_content_length(find_header(head.headers, "Content-Length"));
  if (!length || *length == 0) {
    log_line("HEAD请求成功但无法获取文件大小，将动态下载");
    return std::nullopt;
  }
  log_line("通过HEAD请求获取文件大小: " + str(*length) + " 字节");
  return length;
}

std::string cancelled_result(const std::string& path) {
  remove_quietly(path);
  log_line("[cancel] 下载已中断并清理: " + path);
  return "下载已取消";
}

// With an unknown size the parts must form one file: full parts, then at
// most one short part, then only parts past the end. Returns its size.
Result<std::uint64_t> dynamic_file_size(const std::vector<PartManager::Slot>& slots) {
  std::uint64_t size = 0;
  bool ended = false;
  std::optional<std::uint64_t> stated;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const PartOutcome& o = slots[i].outcome;
    if (o.total) stated = o.total;
    if (ended) {
      if (o.written > 0) {
        return fail("下载失败：分片 " + str(i + 1) + " 位于文件结尾之后却含有数据，已删除损坏文件");
      }
      continue;
    }
    size += o.written;
    if (o.written < slots[i].part.length()) ended = true;
  }
  if (!ended) return fail("下载失败：文件超出可下载的范围，已删除损坏文件");
  if (stated && *stated != size) {
    return fail("下载失败：文件不完整（已写入 " + str(size) + " 字节，应为 " + str(*stated) +
                " 字节），已删除损坏文件");
  }
  return size;
}

}  // namespace

Result<bool> download_chunked(ipc::Mediator& events, const ChunkedRequest& req, const ChunkedOptions& options) {
  // Known by its id from the start, so a cancel during the probe is kept.
  auto cancel = std::make_shared<CancelSignal>();
  auto registration =
      std::make_unique<RegisteredDownload>(req.download_id ? &*req.download_id : nullptr, cancel);
  const std::string& path = req.file_path;

  log_line("开始分片下载文件: " + url_for_log(req.url) + " -> " + path);
  if (auto made = create_parent_folders(path); !made) return fail("创建目录失败: " + made.error());
  if (auto host = url_host(req.url); !host) return fail("解析URL失败: " + host.error());
  const std::vector<Header> headers = request_headers(req.headers);

  std::optional<std::uint64_t> size;
  if (req.expected_size && *req.expected_size > 0) {
    size = req.expected_size;
    log_line("使用传入的文件大小: " + str(*size) + " 字节");
  } else {
    if (req.expected_size) log_line("传入的文件大小为0，尝试HEAD请求获取");
    size = probe_size(req, headers, options, *cancel);
  }
  if (cancel->cancelled()) {
    log_line("[cancel] 下载在开始前已取消: " + path);
    return fail("下载已取消");
  }

  const std::uint64_t part_size = options.part_size > 0 ? options.part_size : kPartSize;
  const std::size_t batch = std::max<std::size_t>(options.dynamic_parts, 1);
  std::vector<DownloadPart> plan;
  if (size) {
    plan = fixed_size_plan(*size, part_size);
    log_line("文件大小已知: " + str(*size) + " 字节，分片数量: " + str(plan.size()));
  } else {
    plan = dynamic_plan(0, batch, part_size);
    log_line("文件大小未知，创建 " + str(plan.size()) + " 个分片进行尝试");
  }
  const std::size_t workers = std::max<std::size_t>(req.max_workers.value_or(kDefaultWorkers), 1);
  log_line("使用多线程分片下载，并发数: " + str(workers));

  {
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file) return fail("创建文件失败: " + last_os_error_text());
    if (size && ::ftruncate(file.get(), static_cast<off_t>(*size)) != 0) {
      const std::string cause = last_os_error_text();
      file.close();
      remove_quietly(path);
      return fail("预分配文件失败: " + cause);
    }
    if (file.close() != 0) {
      const std::string cause = last_os_error_text();
      remove_quietly(path);
      return fail("创建文件失败: " + cause);
    }
  }

  PartManager parts(plan, !size, batch, part_size, workers);
  Context ctx(events, options, req, headers, *cancel, parts);
  ctx.size_fixed = size.has_value();
  ctx.total = size.value_or(0);
  ctx.single_part = plan.size() == 1;
  ctx.start = Clock::now();
  log_line("开始多线程分片下载，总分片数: " + str(plan.size()));

  {
    std::jthread watcher([&] {
      if (!cancel->wait_until_cancelled_or_stopped()) return;
      log_line("[cancel] monitor 检测到取消，abort " + str(parts.size()) + " 个 worker");
      parts.abort_all();
    });
    {
      std::vector<std::jthread> pool;
      const std::size_t threads = std::min(workers, plan.size());
      pool.reserve(threads);
      for (std::size_t i = 0; i < threads; ++i) {
        pool.emplace_back([&] {
          while (const auto index = parts.take()) parts.finish(*index, run_part(ctx, *index));
        });
      }
    }  // joins the workers
    cancel->stop();
  }  // joins the watcher
  registration.reset();

  if (cancel->cancelled()) return fail(cancelled_result(path));

  const auto& slots = parts.slots();
  std::size_t failed = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const PartOutcome& o = slots[i].outcome;
    if (!slots[i].started || o.ok) continue;
    ++failed;
    log_line((o.aborted ? "分片 " + str(i + 1) + " 任务失败: " : "分片 " + str(i + 1) + " 下载失败: ") + o.error);
  }
  if (failed > 0) {
    remove_quietly(path);
    const std::string text = "下载失败：" + str(failed) +
                             " 个分片未成功（常见于直链过期、网络中断或系统代理/VPN 拦截），已删除损坏文件";
    log_line(text);
    return fail(text);
  }

  if (size) {
    std::uint64_t written = 0;
    for (const auto& slot : slots) written += slot.outcome.written;
    if (written != *size) {
      remove_quietly(path);
      return fail("下载失败：文件不完整（已写入 " + str(written) + " 字节，应为 " + str(*size) +
                  " 字节），已删除损坏文件");
    }
  } else {
    auto final_size = dynamic_file_size(slots);
    if (!final_size) {
      remove_quietly(path);
      log_line(final_size.error());
      return fail(final_size.error());
    }
    // A retried attempt may have left bytes past the end.
    if (::truncate(path.c_str(), static_cast<off_t>(final_size.value())) != 0) {
      const std::string cause = last_os_error_text();
      remove_quietly(path);
      return fail("写入文件失败: " + cause);
    }
  }

  log_line("分片下载完成: " + path);
  return true;
}

Result<bool> download_file_chunked(ipc::CommandEnv& env, const std::string& url, const std::string& file_path,
                                   const std::optional<std::map<std::string, std::string>>& headers,
                                   std::optional<std::uint64_t> expected_size,
                                   std::optional<std::size_t> max_workers,
                                   const std::optional<std::string>& download_id) {
  ChunkedRequest request;
  request.url = url;
  request.file_path = file_path;
  request.headers = caller_headers(headers);
  request.expected_size = expected_size;
  request.max_workers = max_workers;
  request.download_id = download_id;
  return download_chunked(env.mediator, request);
}

bool cancel_download(const std::string& download_id) {
  if (DownloadCancelRegistry::instance().cancel(download_id)) {
    log_line("[cancel] 已请求取消: " + download_id + " (found)");
    return true;
  }
  log_line("[cancel] download_id 未找到（已完成/不存在）: " + download_id);
  return false;
}

}  // namespace lumdra::http
