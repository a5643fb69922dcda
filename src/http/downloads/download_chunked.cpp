#include "http/downloads/download_chunked.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/log_line.hpp"
#include "base/log_text.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "http/downloads/download_registry.hpp"
#include "http/downloads/download_support.hpp"
#include "http/downloads/download_worker.hpp"

namespace lumdra::http {

namespace {

using namespace chunked;

constexpr std::size_t kDefaultWorkers = 16;

// Gives the file its length with its blocks reserved, so writes land in
// allocated space and a full disk shows before the download; where the file
// system cannot reserve, only the length is set. On tmpfs reserving means
// allocating the whole file's memory on this thread before the first byte
// (about a third of a second per GiB), which the writes would do anyway: there
// the free room is checked and only the length is set.
Result<void> preallocate(int fd, std::uint64_t size) {
  constexpr long kTmpfsMagic = 0x01021994;
  struct statfs fs {};
  if (::fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == kTmpfsMagic) {
    struct statvfs room {};
    // A tmpfs without a size limit reports no blocks at all.
    if (::fstatvfs(fd, &room) == 0 && room.f_blocks > 0 &&
        static_cast<unsigned __int128>(room.f_bavail) * room.f_frsize < size) {
      return fail(os_error_text(ENOSPC));
    }
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return fail(last_os_error_text());
    return ok();
  }
  if (::fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0) return ok();
  if (errno != EOPNOTSUPP && errno != ENOSYS) return fail(last_os_error_text());
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return fail(last_os_error_text());
  return ok();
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
  // A known size of more than one part is cut as it goes, from the measured speed.
  const bool sized = size && options.part_max > 0 && *size > part_size;
  std::vector<DownloadPart> plan;
  if (sized) {
    log_line("文件大小已知: " + str(*size) + " 字节，分片按测得的速度划分");
  } else if (size) {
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
  // A single part stays whole: only there may a 200 carry the file.
  const bool stealing = size && (sized || plan.size() > 1) && options.steal_min > 0;
  PartSizing sizing;
  if (sized) sizing = {*size, std::max(options.part_max, part_size), options.part_span_seconds};
  PartManager parts(plan, !size, batch, part_size, workers, stealing ? options.steal_min : 0, sizing);
  Context ctx(options, req, file.path(), headers, *cancel, parts, progress);
  ctx.size_fixed = size.has_value();
  ctx.total = size.value_or(0);
  ctx.single_part = !sized && plan.size() == 1;
  progress.start();
  if (!sized) log_line("开始多线程分片下载，总分片数: " + str(plan.size()));

  {
    std::jthread watcher([&] {
      if (!cancel->wait_until_cancelled_or_stopped()) return;
      log_line("[cancel] monitor 检测到取消，abort " + str(parts.size()) + " 个 worker");
      parts.abort_all();
    });
    {
      std::vector<std::jthread> pool;
      const std::size_t threads = stealing || sized ? workers : std::min(workers, plan.size());
      pool.reserve(threads);
      for (std::size_t i = 0; i < threads; ++i) {
        pool.emplace_back([&] {
          Worker worker(options.write_buffer);
          double pace = 0;  // this worker's connection, as its last part went
          while (const auto index = parts.take(pace)) pace = parts.finish(*index, run_part(ctx, worker, *index));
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
