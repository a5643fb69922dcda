/*
 * Streams one HTTP answer into a temporary file and puts it under the target name once the
 * transfer has passed its checks. perform() drives two hooks that share the function's locals by
 * reference: on_head judges the status and headers, then creates the file and buffer, and on_body
 * gathers or writes the pieces. Hooks can only stop the transfer, so their reasons are kept in
 * locals and turned into the returned error afterwards. The final flush, the length check and
 * publish() must run in that order; returning earlier destroys the temporary file.
 */
#include "http/downloads/download_single.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/log_line.hpp"
#include "base/ascii.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "http/downloads/download_plan.hpp"
#include "http/downloads/download_support.hpp"

namespace lumdra::http {

namespace {

using Clock = std::chrono::steady_clock;

// Blanks are dropped and letters lowered before comparing, so " Identity" counts as unencoded
// while "gzip, br" becomes "gzip,br" and counts as encoded. A missing or blank header means
// unencoded.
bool content_encoded(const std::vector<Header>& headers) {
  const std::string* encoding = find_header(headers, "Content-Encoding");
  if (!encoding) return false;
  std::string value;
  for (const char c : *encoding) {
    if (c != ' ' && c != '\t') value += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return !value.empty() && value != "identity";
}

// The caller's one "Range" header; null for none or several.
const std::string* asked_range(const std::vector<Header>& headers) {
  const std::string* found = nullptr;
  for (const auto& header : headers) {
    if (!ascii::iequals(header.name, "Range")) continue;
    if (found) return nullptr;
    found = &header.value;
  }
  return found;
}

}  // namespace

Result<bool> download_single(runtime::EventSink* events, const std::string& url, const std::string& file_path,
                             const std::vector<Header>& headers, const SingleStreamOptions& options) {
  if (events) log_line("开始下载文件: " + url_for_log(url) + " -> " + file_path);
  if (auto made = create_parent_folders(file_path); !made) return fail("创建目录失败: " + made.error());
  auto host = url_host(url);
  if (!host) return fail("解析URL失败: " + host.error());
  if (auto checked = check_caller_headers(headers); !checked) return fail("发送请求失败: " + checked.error());

  Request request;
  request.url = url;
  request.headers = headers;
  request.timeout = options.request_timeout;
  request.decode_content = true;  // the advertised encodings are decoded
  request.http1_only = true;
  request.receive_buffer = options.receive_buffer;

  int status = 0;
  bool head_seen = false;
  bool error_status = false;
  std::string error_body;
  std::optional<std::string> create_error;
  std::optional<std::string> range_error;
  std::optional<TempDownloadFile> file;
  std::uint64_t total = 0;
  std::optional<std::uint64_t> exact_length;  // the announced length of an unencoded body
  std::uint64_t downloaded = 0;  // written to the file
  // Small pieces are gathered; a piece of a quarter of the buffer or more,
  // arriving when nothing is gathered, is written as it is.
  const std::size_t capacity = std::max<std::size_t>(options.write_buffer, 1);
  // With the default 1 MiB buffer this is 262,144 bytes: a 300,000-byte piece meeting an empty
  // buffer skips the copy, a 100,000-byte one is gathered.
  const std::size_t direct_min = std::max<std::size_t>(capacity / 4, 1);
  std::unique_ptr<char[]> buffer;
  std::size_t fill = 0;
  Clock::time_point last_event;
  std::uint64_t downloaded_at_event = 0;

  const auto send_progress = [&](Clock::time_point now) {
    DownloadProgress p;
    p.downloaded = downloaded;
    p.total = total;
    // A total of 0 stands for an unknown length and gives 0.0 instead of a division by zero;
    // 1,048,576 of 4,194,304 bytes gives 25.0.
    p.percentage = total != 0 ? static_cast<double>(downloaded) / static_cast<double>(total) * 100.0 : 0.0;
    const double seconds = std::chrono::duration<double>(now - last_event).count();
    // The speed covers just the stretch since the last event, not the whole download: 6,000,000
    // bytes in 0.5 s reads as 12,000,000 per second.
    p.speed = seconds > 0.0 ? static_cast<double>(downloaded - downloaded_at_event) / seconds : 0.0;
    p.file_path = file_path;
    try {
      events->emit(kProgressEvent, Json(p));
    } catch (...) {
      // A failed send does not concern the download.
    }
    // Both marks move together, even after a failed send, so that the next speed divides bytes and
    // time from the same moment.
    last_event = now;
    downloaded_at_event = downloaded;
  };
  const auto write = [&](std::string_view bytes) -> Result<void> {
    // `downloaded` doubles as the file offset, so it may advance only after the write has
    // succeeded; the next piece then lands directly behind this one.
    if (auto w = write_all_at(file->fd(), bytes, downloaded); !w) return fail("写入文件失败: " + w.error());
    downloaded += bytes.size();
    if (events) {
      const auto now = Clock::now();
      // Writes are never empty, so an unknown total of 0 can't match here and such downloads
      // report by interval alone.
      if (now - last_event >= options.progress_interval || downloaded == total) send_progress(now);
    }
    return ok();
  };
  const auto flush = [&]() -> Result<void> {
    if (fill == 0) return ok();
    const std::size_t n = fill;
    fill = 0;
    return write(std::string_view(buffer.get(), n));
  };

  Hooks hooks;
  hooks.on_head = [&](const Response& head) {
    head_seen = true;
    status = head.status;
    // A refused status creates neither file nor buffer; on_body has to check error_status before
    // touching either.
    if (status < 200 || status > 299) {
      error_status = true;
      return true;  // the body becomes the error text
    }
    if (status == 206) {
      // Part of the file is never the file: the answer must be to the range asked.
      const std::string* asked = asked_range(headers);
      const RangeVerdict verdict = check_partial_answer(asked, head.headers);
      if (verdict.kind != RangeVerdict::Kind::body) {
        range_error = "Range 响应范围不符: 请求 " + (asked ? *asked : std::string("整个文件")) + "，响应 " +
                      verdict.detail;
        return false;
      }
    }
    const bool encoded = content_encoded(head.headers);
    const auto length = parse_content_length(find_header(head.headers, "Content-Length"));
    // With an encoding, a Content-Length of 5000 counts compressed bytes, while `downloaded`
    // counts decoded ones. It can then serve neither as the progress total nor for the final
    // check; without an encoding it sets both.
    if (!encoded) exact_length = length;
    total = encoded ? 0 : length.value_or(0);
    if (events) log_line("文件大小: " + std::to_string(total) + " 字节");
    auto created = TempDownloadFile::create(file_path);
    if (!created) {
      create_error = "创建文件失败: " + created.error();
      return false;
    }
    // The file moves into the outer optional because it has to outlive this hook: later body
    // pieces and publish() use it.
    file.emplace(std::move(created.value()));
    buffer = std::make_unique_for_overwrite<char[]>(capacity);
    // The first interval starts with the answer's head, so the wait for the server doesn't lower
    // the first speed.
    last_event = Clock::now();
    return true;
  };
  hooks.on_body = [&](std::string_view chunk) -> Result<bool> {
    if (error_status) {
      error_body.append(chunk);
      return true;
    }
    while (!chunk.empty()) {
      // The buffer must be empty for a direct write, or this piece would take the offset of the
      // gathered bytes before it. With a capacity of 1000 and 900 bytes gathered, a piece of 400
      // first fills the last 100 and flushes; the remaining 300 reach the limit of 250 and are
      // written directly.
      if (fill == 0 && chunk.size() >= direct_min) {
        if (auto w = write(chunk); !w) return fail(w.error());
        break;
      }
      const std::size_t n = std::min(chunk.size(), capacity - fill);
      std::memcpy(buffer.get() + fill, chunk.data(), n);
      fill += n;
      chunk.remove_prefix(n);
      if (fill == capacity) {
        if (auto w = flush(); !w) return fail(w.error());
      }
    }
    return true;
  };

  const Outcome outcome = perform(request, hooks);

  // The hooks' own reasons are tested first, being more precise than the transfer's general
  // failure. After them, head_seen separates a broken read from a request that got no answer.
  if (!outcome.ok()) {
    const FailureInfo& why = outcome.failure;
    if (create_error) return fail(*create_error);
    if (range_error) return fail(*range_error);
    if (why.kind == Failure::sink_failed) return fail(why.message);
    if (error_status) {
      // An unreadable error body counts as empty.
      return fail("下载失败，HTTP状态码: " + status_text(status) + "，响应内容: ");
    }
    if (head_seen) return fail("读取数据失败: " + why.message);
    return fail("发送请求失败: " + why.message);
  }
  if (error_status) {
    return fail("下载失败，HTTP状态码: " + status_text(status) + "，响应内容: " + utf8::to_lossy(error_body));
  }
  // The leftover must be written before the length check, since `downloaded` leaves out gathered
  // bytes. Of 2,500,000 bytes arriving in small pieces, two full buffers make 2,097,152 and
  // 402,848 are still waiting here.
  if (auto w = flush(); !w) return fail(w.error());
  if (exact_length && downloaded != *exact_length) {
    return fail("读取数据失败: 收到 " + std::to_string(downloaded) + " 字节，应为 " +
                std::to_string(*exact_length) + " 字节");
  }
  if (auto published = file->publish(); !published) return fail("写入文件失败: " + published.error());
  if (events) log_line("文件下载完成: " + file_path);
  return true;
}

}  // namespace lumdra::http
