/*
 * Fetches one byte range into memory, and only then writes the file and feeds the hash. The hooks
 * given to perform() share verdict, status and body with the code after it: on_head judges the
 * status and headers and stops a transfer that does not fit, while on_body caps the size. What
 * they leave behind decides which error the caller sees.
 */
#include "http/downloads/download_range.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <limits>
#include <optional>

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "runtime/hash_sessions.hpp"
#include "http/downloads/download_plan.hpp"
#include "http/downloads/download_support.hpp"

namespace lumdra::http {

Result<void> download_range(const std::string& url, const std::vector<Header>& headers, std::uint64_t offset,
                            std::uint64_t length, const std::string& file_path, const std::string& hash_id,
                            const RangeFileOptions& options) {
  if (length == 0) return fail("Range 请求失败: 长度必须至少为 1 字节");
  // length - 1 cannot wrap, since 0 was refused above. Using it lets a range end exactly at 2^64 −
  // 1.
  if (offset > std::numeric_limits<std::uint64_t>::max() - (length - 1)) {
    return fail("Range 请求失败: 范围超出文件偏移的上限");
  }
  const DownloadPart part{offset, offset + length - 1};
  if (auto checked = check_caller_headers(headers); !checked) return fail("Range 请求失败: " + checked.error());

  Request request;
  request.url = url;
  request.headers.push_back({"Range", range_value(part)});
  request.headers.insert(request.headers.end(), headers.begin(), headers.end());
  request.timeout = options.request_timeout;
  // The range and length checks count bytes as the server sends them; decoding a compressed body
  // would change their number.
  request.decode_content = false;
  request.http1_only = true;

  RangeExpectation expect;
  expect.part = part;
  expect.exact = true;
  expect.whole_file_ok = offset == 0;

  RangeVerdict verdict;
  int status = 0;
  bool head_seen = false;
  std::string body;

  Hooks hooks;
  hooks.on_head = [&](const Response& head) {
    head_seen = true;
    status = head.status;
    verdict = check_range_answer(expect, head.status, head.headers);
    // False ends the transfer as Failure::stopped; the verdict kept here then tells a wrong range
    // from a wrong status.
    if (verdict.kind != RangeVerdict::Kind::body) return false;
    body.reserve(static_cast<std::size_t>(verdict.length));
    return true;
  };
  hooks.on_body = [&](std::string_view chunk) -> Result<bool> {
    // Checked before each append, so body never grows past length and the subtraction cannot wrap.
    if (chunk.size() > length - body.size()) {
      return fail("读取响应失败: 响应超过 " + std::to_string(length) + " 字节");
    }
    body.append(chunk);
    return true;
  };

  const Outcome outcome = perform(request, hooks);
  if (!outcome.ok()) {
    const FailureInfo& why = outcome.failure;
    if (why.kind == Failure::sink_failed) return fail(why.message);
    if (why.kind == Failure::stopped && head_seen) {
      if (verdict.kind == RangeVerdict::Kind::mismatch) {
        return fail("Range 响应范围不符: 请求 " + range_value(part) + "，响应 " + verdict.detail);
      }
      return fail("Range 下载状态码异常: " + status_text(status));
    }
    if (head_seen) return fail("读取响应失败: " + why.message);
    return fail("Range 请求失败: " + why.message);
  }
  // Catches a body that ended early without a transfer error, as a 200 with no Content-Length may.
  if (body.size() != length) {
    return fail("读取响应失败: 收到 " + std::to_string(body.size()) + " 字节，应为 " + std::to_string(length) +
                " 字节");
  }

  UniqueFd file(::open(file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file) return fail("创建分片文件失败: " + last_os_error_text());
  const auto written = write_all_at(file.get(), body, 0);
  const int close_rc = file.close();
  if (!written || close_rc != 0) {
    // close() can report a write error late, so its result counts too. When the write itself
    // failed, its own error is the one named.
    const std::string cause = !written ? written.error() : last_os_error_text();
    remove_quietly(file_path);
    return fail("写入分片失败: " + cause);
  }
  if (!hash_id.empty()) {
    // Fed only after the file is written and closed, so a failed write leaves the session without
    // these bytes.
    if (auto fed = runtime::HashSessionRegistry::instance().feed(hash_id, body); !fed) {
      remove_quietly(file_path);
      return fail(fed.error());
    }
  }
  return ok();
}

Result<void> download_range_to_file(const std::string& url, const std::map<std::string, std::string>& headers,
                                    std::uint64_t offset, std::uint64_t length, const std::string& file_path,
                                    const std::string& hash_id) {
  std::vector<Header> list;
  for (const auto& [name, value] : headers) list.push_back({name, value});
  return download_range(url, list, offset, length, file_path, hash_id);
}

}  // namespace lumdra::http
