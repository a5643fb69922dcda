#include "http/download_chunked.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "base/log_text.hpp"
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
  bool aborted = false;     // stopped by cancellation
  bool dropped = false;     // not needed: another answer is the whole file
  bool past_end = false;
  bool whole_file = false;  // a 200 carrying the whole file
  std::uint64_t written = 0;
  std::optional<std::uint64_t> total;  // the file size the server stated
  // The link itself failed (a refusing status, no answer at all, a redirect
  // loop): trying again would get the same.
  bool definite = false;
  std::string error;
};

// Statuses a later attempt may find changed.
bool worth_retrying(int status) {
  return status == 408 || status == 429 || status == 502 || status == 503 || status == 504;
}

// Hands parts to workers in file order and takes them back. With an unknown
// size, a full part near the end of the plan adds the next run of parts (up
// to kMaxParts), and an idle worker waits while a running part may still do
// so. When the server turns out to ignore ranges, part 0's answer is the
// whole file: no part is handed out any more and the others are dropped.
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
    cv_.wait(lock, [&] { return aborted() || whole_file() || next_ < slots_.size() || !dynamic_ || running_ == 0; });
    if (aborted() || whole_file() || next_ >= slots_.size()) return std::nullopt;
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
      const bool full = outcome.ok && !outcome.whole_file && outcome.written == slot.part.length();
      slot.outcome = std::move(outcome);
      --running_;
      if (dynamic_ && !whole_file() && full && index + workers_ >= slots_.size() && slots_.size() < kMaxParts) {
        const std::size_t count = std::min(batch_, kMaxParts - slots_.size());
        const auto more = dynamic_plan(slots_.size(), count, part_size_);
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

  // Ends the download with `reason`: no part is handed out any more and the
  // running ones stop.
  void give_up(std::string reason) {
    {
      std::lock_guard lock(mutex_);
      if (!given_up_) given_up_ = std::move(reason);
      aborted_.store(true);
    }
    cv_.notify_all();
  }

  // Call after every worker has ended.
  const std::optional<std::string>& given_up() const { return given_up_; }

  // Sleeps up to `duration`; true when the download was aborted meanwhile.
  bool wait_aborted_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, duration, [&] { return aborted(); });
  }

  // The server answers ranges with the whole file.
  void take_whole_file() {
    {
      std::lock_guard lock(mutex_);
      if (whole_file_.exchange(true)) return;
    }
    log_line("服务器忽略 Range 请求，整个文件由第 1 个分片下载");
    cv_.notify_all();
  }

  bool aborted() const { return aborted_.load(); }
  bool whole_file() const { return whole_file_.load(); }
  // The part is no longer wanted.
  bool dropped(std::size_t index) const { return index != 0 && whole_file(); }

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
  std::atomic<bool> whole_file_{false};
  std::optional<std::string> given_up_;  // guarded by mutex_
  const bool dynamic_;
  const std::size_t batch_;
  const std::uint64_t part_size_;
  const std::size_t workers_;
};

// The one emitter of a download's events. Workers hand it the bytes they
// have newly written; it counts them and sends an event when one is due,
// under its lock, so the page sees `downloaded` rise in order.
class ProgressReporter {
 public:
  ProgressReporter(runtime::EventSink& sink, const ChunkedOptions& options, const std::string& file_path,
                   bool size_fixed, std::uint64_t total)
      : sink_(sink), options_(options), file_path_(file_path), size_fixed_(size_fixed), total_(total) {}

  void start() {
    std::lock_guard lock(mutex_);
    start_ = last_event_ = Clock::now();
  }

  // `bytes` more written; `part_done`: a part has just finished.
  void add(std::uint64_t bytes, bool part_done) {
    std::lock_guard lock(mutex_);
    downloaded_ += bytes;
    if (downloaded_ == sent_) return;
    const auto now = Clock::now();
    const bool due = part_done || downloaded_ - sent_ >= options_.progress_bytes ||
                     now - last_event_ >= options_.progress_interval || (size_fixed_ && downloaded_ == total_);
    if (!due) return;
    send(now);
  }

 private:
  void send(Clock::time_point now) {
    DownloadProgress p;
    p.downloaded = downloaded_;
    if (size_fixed_ && total_ > 0) {
      p.total = total_;
      p.percentage = static_cast<double>(p.downloaded) / static_cast<double>(total_) * 100.0;
    } else {
      p.total = p.downloaded;
      p.percentage = 0.0;
    }
    const double seconds = std::chrono::duration<double>(now - start_).count();
    p.speed = seconds > 0.0 ? static_cast<double>(p.downloaded) / seconds : 0.0;
    p.file_path = file_path_;
    try {
      sink_.emit(kProgressEvent, Json(p));
    } catch (...) {
      // A failed send does not concern the download.
    }
    sent_ = downloaded_;
    last_event_ = now;
  }

  runtime::EventSink& sink_;
  const ChunkedOptions& options_;
  const std::string& file_path_;
  const bool size_fixed_;
  const std::uint64_t total_;
  std::mutex mutex_;
  Clock::time_point start_;
  Clock::time_point last_event_;
  std::uint64_t downloaded_ = 0;  // each part's bytes counted once
  std::uint64_t sent_ = 0;        // `downloaded` of the last event
};

// Does every write of one download on one thread of its own; a caller waits
// for its own write. Writes from one thread keep the file's pages and lock on
// one processor instead of passing them between the workers'.
class FileWriter {
 public:
  FileWriter() : thread_([this] { run(); }) {}
  ~FileWriter() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  Result<void> write(int fd, std::string_view bytes, std::uint64_t offset) {
    Job job{fd, bytes, offset};
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(&job);
    }
    cv_.notify_one();
    std::unique_lock lock(mutex_);
    job.done_cv.wait(lock, [&] { return job.done; });
    return std::move(job.result);
  }

 private:
  // Each caller waits on its own job, so a finished write wakes only its
  // caller, not every worker waiting to write.
  struct Job {
    int fd;
    std::string_view bytes;
    std::uint64_t offset;
    bool done = false;
    Result<void> result = ok();
    std::condition_variable done_cv;
  };

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Job* job = queue_.front();
      queue_.pop_front();
      lock.unlock();
      Result<void> result = write_all_at(job->fd, job->bytes, job->offset);
      lock.lock();
      job->result = std::move(result);
      job->done = true;
      job->done_cv.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job*> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// Shared by the workers of one download.
struct Context {
  Context(const ChunkedOptions& options, const ChunkedRequest& req, std::string write_path,
          std::vector<Header> headers, CancelSignal& cancel, PartManager& parts, ProgressReporter& progress)
      : options(options), url(req.url), write_path(std::move(write_path)), headers(std::move(headers)),
        cancel(cancel), parts(parts), progress(progress) {}

  const ChunkedOptions& options;
  const std::string& url;
  const std::string write_path;  // the temporary file
  const std::vector<Header> headers;
  bool size_fixed = false;
  std::uint64_t total = 0;   // the size in fixed-size mode
  bool single_part = false;  // the plan is one part from offset 0
  CancelSignal& cancel;
  PartManager& parts;
  ProgressReporter& progress;
  FileWriter writer;  // every write into the file

  bool stopping() const { return cancel.cancelled() || parts.aborted(); }
};

// What a worker keeps from part to part: its connection and its write
// buffer. Small pieces are gathered; a piece of a quarter of the buffer or
// more, arriving when nothing is gathered, is written as it is.
struct Worker {
  explicit Worker(std::size_t capacity)
      : capacity(std::max<std::size_t>(capacity, 1)), direct_min(std::max<std::size_t>(this->capacity / 4, 1)),
        buffer(std::make_unique_for_overwrite<char[]>(this->capacity)) {}
  ConnectionPool pool;
  std::size_t capacity;
  std::size_t direct_min;
  std::unique_ptr<char[]> buffer;
};

// Gives the file its length with its blocks reserved, so writes land in
// allocated space and a full disk shows before the download; where the file
// system cannot reserve, only the length is set.
Result<void> preallocate(int fd, std::uint64_t size) {
  if (::fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0) return ok();
  if (errno != EOPNOTSUPP && errno != ENOSYS) return fail(last_os_error_text());
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return fail(last_os_error_text());
  return ok();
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
    while (!take.empty()) {
      if (fill == 0 && take.size() >= worker.direct_min) {
        if (auto w = write(take); !w) return fail(w.error());
        break;
      }
      const std::size_t n = std::min(take.size(), worker.capacity - fill);
      std::memcpy(worker.buffer.get() + fill, take.data(), n);
      fill += n;
      take.remove_prefix(n);
      if (fill == worker.capacity) {
        if (auto w = flush(); !w) return fail(w.error());
      }
    }
    if (chunk.size() > room) return fail("分片数据超出范围: 应为 " + str(verdict.length) + " 字节");
    return true;
  };

  const Outcome outcome = perform(request, hooks);
  std::optional<std::string> last_write_error;
  if (outcome.ok() && fd >= 0) {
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

  if (outcome.ok()) {
    if (last_write_error) return failed(*last_write_error);
    if (!verdict.to_end && written != verdict.length) {
      return failed("分片数据不完整: 收到 " + str(written) + " 字节，应为 " + str(verdict.length) + " 字节");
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

PartOutcome run_part(Context& ctx, Worker& worker, std::size_t index) {
  const DownloadPart part = ctx.parts.part(index);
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
    if (!check_caller_headers({header})) continue;
    std::erase_if(headers, [&](const Header& h) { return same(h.name, header.name); });
    if (same(header.name, "Range")) continue;  // each part sends its own
    headers.push_back(header);
  }
  return headers;
}

// The file size from a HEAD request, or nothing (then the size is found by
// downloading). A size above `limit` is not believed.
std::optional<std::uint64_t> probe_size(const ChunkedRequest& req, const std::vector<Header>& headers,
                                        const ChunkedOptions& options, const CancelSignal& cancel,
                                        std::uint64_t limit) {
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
  if (*length > limit) {
    log_line("HEAD请求给出的文件大小超出上限: " + str(*length) + " 字节，将动态下载");
    return std::nullopt;
  }
  log_line("通过HEAD请求获取文件大小: " + str(*length) + " 字节");
  return length;
}

// With an unknown size the parts must form one file: full parts, then at
// most one short part, then only parts past the end; or, from a server that
// ignores ranges, part 1's whole-file answer. Returns its size.
Result<std::uint64_t> dynamic_file_size(const std::vector<PartManager::Slot>& slots, bool whole_file) {
  if (whole_file) {
    const PartOutcome& first = slots.front().outcome;
    if (!first.whole_file) return fail("下载失败：服务器对分片请求的回应前后不一（部分忽略 Range），已删除损坏文件");
    return first.written;
  }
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
  // Nothing came back: only a 416 stating a size of 0 shows the file is empty.
  if (size == 0 && !(slots.front().outcome.past_end && slots.front().outcome.total == std::uint64_t{0})) {
    return fail("下载失败：服务器拒绝了所有分片请求，未收到任何数据，已删除损坏文件");
  }
  if (stated && *stated != size) {
    return fail("下载失败：文件不完整（已写入 " + str(size) + " 字节，应为 " + str(*stated) +
                " 字节），已删除损坏文件");
  }
  return size;
}

}  // namespace

Result<bool> download_chunked(runtime::EventSink& events, const ChunkedRequest& req, const ChunkedOptions& options) {
  // Known by its id from the start, so a cancel during the probe is kept.
  auto cancel = std::make_shared<CancelSignal>();
  auto registration =
      std::make_unique<RegisteredDownload>(req.download_id ? &*req.download_id : nullptr, cancel);
  const std::string& path = req.file_path;

  log_line("开始分片下载文件: " + url_for_log(req.url) + " -> " + path);
  if (auto made = create_parent_folders(path); !made) return fail("创建目录失败: " + made.error());
  if (auto host = url_host(req.url); !host) return fail("解析URL失败: " + host.error());
  const std::vector<Header> headers = request_headers(req.headers);

  const std::uint64_t part_size = options.part_size > 0 ? options.part_size : kPartSize;
  const std::uint64_t limit = max_download_size(part_size);
  std::optional<std::uint64_t> size;
  if (req.expected_size && *req.expected_size > 0) {
    size = req.expected_size;
    log_line("使用传入的文件大小: " + str(*size) + " 字节");
    if (*size > limit) {
      return fail("文件大小超出上限: " + str(*size) + " 字节（最多 " + str(limit) + " 字节）");
    }
  } else {
    if (req.expected_size) log_line("传入的文件大小为0，尝试HEAD请求获取");
    size = probe_size(req, headers, options, *cancel, limit);
  }
  if (cancel->cancelled()) {
    log_line("[cancel] 下载在开始前已取消: " + path);
    return fail("下载已取消");
  }

  const std::size_t batch = std::clamp<std::size_t>(options.dynamic_parts, 1, kMaxParts);
  std::vector<DownloadPart> plan;
  if (size) {
    plan = fixed_size_plan(*size, part_size);
    log_line("文件大小已知: " + str(*size) + " 字节，分片数量: " + str(plan.size()));
  } else {
    plan = dynamic_plan(0, batch, part_size);
    log_line("文件大小未知，创建 " + str(plan.size()) + " 个分片进行尝试");
  }
  const std::size_t workers = std::clamp<std::size_t>(req.max_workers.value_or(kDefaultWorkers), 1, kMaxWorkers);
  log_line("使用多线程分片下载，并发数: " + str(workers));

  auto created = TempDownloadFile::create(path);
  if (!created) return fail("创建文件失败: " + created.error());
  TempDownloadFile file = std::move(created.value());
  if (size) {
    if (auto reserved = preallocate(file.fd(), *size); !reserved) return fail("预分配文件失败: " + reserved.error());
  }
  if (auto closed = file.close(); !closed) return fail("创建文件失败: " + closed.error());

  ProgressReporter progress(events, options, path, size.has_value(), size.value_or(0));
  PartManager parts(plan, !size, batch, part_size, workers);
  Context ctx(options, req, file.path(), headers, *cancel, parts, progress);
  ctx.size_fixed = size.has_value();
  ctx.total = size.value_or(0);
  ctx.single_part = plan.size() == 1;
  progress.start();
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
          Worker worker(options.write_buffer);
          while (const auto index = parts.take()) parts.finish(*index, run_part(ctx, worker, *index));
        });
      }
    }  // joins the workers
    cancel->stop();
  }  // joins the watcher
  registration.reset();

  if (cancel->cancelled()) {
    log_line("[cancel] 下载已中断并清理: " + path);
    return fail("下载已取消");
  }
  if (const auto& reason = parts.given_up()) {
    const std::string text = "下载失败：" + *reason;
    log_line(text);
    return fail(text);
  }

  const auto& slots = parts.slots();
  std::size_t failed = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const PartOutcome& o = slots[i].outcome;
    if (!slots[i].started || o.ok || o.dropped) continue;
    ++failed;
    log_line((o.aborted ? "分片 " + str(i + 1) + " 任务失败: " : "分片 " + str(i + 1) + " 下载失败: ") + o.error);
  }
  if (failed > 0) {
    const std::string text = "下载失败：" + str(failed) +
                             " 个分片未成功（常见于直链过期、网络中断或系统代理/VPN 拦截），已删除损坏文件";
    log_line(text);
    return fail(text);
  }

  if (size) {
    std::uint64_t written = 0;
    for (const auto& slot : slots) written += slot.outcome.written;
    if (written != *size) {
      return fail("下载失败：文件不完整（已写入 " + str(written) + " 字节，应为 " + str(*size) +
                  " 字节），已删除损坏文件");
    }
  } else {
    auto final_size = dynamic_file_size(slots, parts.whole_file());
    if (!final_size) {
      log_line(final_size.error());
      return fail(final_size.error());
    }
    // A retried attempt may have left bytes past the end.
    if (::truncate(file.path().c_str(), static_cast<off_t>(final_size.value())) != 0) {
      return fail("写入文件失败: " + last_os_error_text());
    }
  }
  if (auto published = file.publish(); !published) return fail("创建文件失败: " + published.error());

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
    log_line("[cancel] 已请求取消: " + id_for_log(download_id) + " (found)");
    return true;
  }
  log_line("[cancel] download_id 未找到（已完成/不存在）: " + id_for_log(download_id));
  return false;
}

}  // namespace lumdra::http
