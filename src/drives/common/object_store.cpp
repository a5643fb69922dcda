/*
 * Moves file bytes from disk to an object store and turns the replies into results. The form
 * upload holds the whole file in memory, while a part is streamed from an open range as the
 * transport asks for it. Parts and the completing request borrow connections from one process-wide
 * shelf; the form upload does not. A file or range that cannot be opened is reported before
 * anything is sent, and a status that is not a success becomes an error carrying the reply body. A
 * caller needs the ETags from oss_put_part for the body it gives oss_complete.
 */
#include "drives/common/object_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "base/ascii.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "commands/system.hpp"
#include "drives/common/upload_support.hpp"
#include "http/connection_shelf.hpp"
#include "platform/shown_path.hpp"

namespace lumdra::drives {
namespace {


// Takes a token from the front of `text`; false when there is none.
bool take_token(std::string_view& text) {
  // Without a token n stays 0, so `text` is left as it was.
  std::size_t n = 0;
  while (n < text.size() && ascii::is_tchar(text[n])) ++n;
  text.remove_prefix(n);
  return n > 0;
}

void skip_ows(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// Takes a quoted string with both its quotes. On failure `text` is unchanged, so is_mime_type can
// still try the same place as a token.
bool take_quoted(std::string_view& text) {
  if (text.empty() || text.front() != '"') return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    // A backslash hides the character after it: in "a\"b" the middle quote is skipped and the
    // string ends at the last one.
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] == '"') {
      text.remove_prefix(i + 1);
      return true;
    }
  }
  return false;
}

Result<std::string> read_whole_file(const std::string& path) {
  const auto failed = [](const std::string& cause) { return fail("读取文件失败: " + cause); };
  // A C path ends at its first NUL, so such a path could otherwise open a different file from the
  // one given.
  if (commands::holds_nul(path)) return failed(commands::kPathHasNul);
  // Non-blocking, so a pipe without a writer is refused instead of waited on.
  UniqueFd fd(platform::open_shown_path(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return failed(path_error_text(path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(last_os_error_text());
  // A directory passes this test; the read below then fails on it and gives the system's own error
  // text.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return failed(commands::kNotRegularFile);
  std::string data;
  // The size is only a hint to save reallocations. The loop reads to the end, so a file that grew
  // or reports 0 is still taken whole.
  if (st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      // A signal came before any byte was read; nothing is lost by asking again.
      if (errno == EINTR) continue;
      return failed(last_os_error_text());
    }
    if (got == 0) break;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  return data;
}

// "docs/a.txt" gives "a.txt". A path ending in a slash has an empty last component, and "." or
// ".." names no file, so these give "file".
std::string upload_file_name(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || name == "." || name == ".." || !utf8::is_valid(name)) return "file";
  return name;
}

// The map is ordered by name, so the headers go out sorted, not in the order the caller added
// them.
std::vector<http::Header> header_list(const StringMap& headers) {
  std::vector<http::Header> out;
  for (const auto& [name, value] : headers) out.push_back({name, value});
  return out;
}

// An ETag value counts only when every byte is a tab or printable ASCII.
bool usable_etag(const std::string& value) {
  if (value.empty()) return false;
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

}  // namespace

// Never destroyed: curl's handles outlive every call, the process's end included.
http::ConnectionShelf& object_store_connections() {
  static auto* shelf = new http::ConnectionShelf;
  return *shelf;
}

DriveHttp oss_env() {
  DriveHttp env;
  env.request_timeout = std::chrono::seconds(600);
  return env;
}

// Walks the text from front to back, each step cutting off what it accepted. "text/plain;
// charset=utf-8" loses "text", "/", "plain", then ";", the space, "charset", "=" and "utf-8", and
// the empty rest means true. White space at the end is accepted, but a ";" with no parameter after
// it is not.
bool is_mime_type(std::string_view text) {
  if (!take_token(text)) return false;
  if (text.empty() || text.front() != '/') return false;
  text.remove_prefix(1);
  if (!take_token(text)) return false;
  for (;;) {
    skip_ows(text);
    if (text.empty()) return true;
    if (text.front() != ';') return false;
    text.remove_prefix(1);
    skip_ows(text);
    if (!take_token(text)) return false;
    if (text.empty() || text.front() != '=') return false;
    text.remove_prefix(1);
    if (!take_quoted(text) && !take_token(text)) return false;
  }
}

Result<std::string> oss_post_object(const DriveHttp& env, const std::string& url, const StringMap& fields,
                                    const std::string& file_path, const std::string& content_type,
                                    const std::function<Result<bool>()>& before_send) {
  auto data = read_whole_file(file_path);
  if (!data.ok()) return std::move(data).take_error();
  // Only a failure stops the upload; the bool inside a good result is not looked at. The hook runs
  // before the type check, so it has already run when a bad type is reported.
  if (before_send) {
    if (auto ready = before_send(); !ready.ok()) return std::move(ready).take_error();
  }
  const std::string type = content_type.empty() ? "application/octet-stream" : content_type;
  if (!is_mime_type(type)) return fail("构造文件分片失败: invalid MIME type \"" + type + "\"");

  http::Request request;
  request.method = "POST";
  request.url = url;
  for (const auto& [name, value] : fields) request.form.push_back(http::FormPart{name, std::nullopt, "", value, {}});
  // The file part must stay last: PostObject takes the file as the final form field, after the
  // fields that describe it.
  request.form.push_back(http::FormPart{"file", upload_file_name(file_path), type, std::move(*data), {}});
  auto response = drive_send(env, std::move(request), "PostObject 发送失败: ");
  if (!response.ok()) return std::move(response).take_error();
  std::string body = body_text(*response);
  if (!is_success(response->status)) {
    return fail("PostObject 失败 HTTP " + http::status_text(response->status) + ": " + body);
  }
  return body;
}

// Opens and checks the range, wraps its reader with read-ahead for the following range, then
// sends. The call returns only when the transfer has ended, so the borrowed pool, a local here,
// outlives its use by the request.
Result<std::string> oss_put_part(const DriveHttp& env, const std::string& url, const StringMap& headers,
                                 const std::string& file_path, std::uint64_t offset, std::uint64_t length) {
  auto range = open_file_range(file_path, offset, length);
  if (!range.ok()) return std::move(range).take_error();
  if (length > 0) {
    ::posix_fadvise(*range->fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_SEQUENTIAL);
  }

  http::BorrowedPool pool(object_store_connections());
  http::Request request;
  request.method = "PUT";
  request.url = url;
  request.headers = header_list(headers);
  request.body_source = range->source();
  // The next part is most likely the range after this one: once this part's
  // first bytes are out, the kernel reads it in while the rest is sent.
  request.body_source->read = [read = std::move(request.body_source->read), fd = range->fd,
                               next = static_cast<off_t>(offset + length), length = static_cast<off_t>(length),
                               advised = false](std::uint64_t at, char* out, std::size_t size) mutable {
    // The first read starts at 0 and passes straight through; the first later one gives the hint,
    // and `advised` keeps it to one. For offset 8 MiB and length 4 MiB the hint covers 12 to 16
    // MiB.
    if (at > 0 && !advised) {
      advised = true;
      ::posix_fadvise(*fd, next, length, POSIX_FADV_WILLNEED);
    }
    return read(at, out, size);
  };
  request.timeout = env.request_timeout;
  request.pool = pool.get();
  // Calling env.send directly keeps the failure kind, which the test below needs to tell a file
  // error from a network error.
  http::Outcome outcome = env.send(request);
  if (!outcome.ok()) {
    // A file that shrank while it was sent reports its own read failure.
    if (outcome.failure.kind == http::Failure::source_failed) return fail(outcome.failure.message);
    return fail("分片 PUT 发送失败: " + outcome.failure.message);
  }
  const http::Response& response = *outcome.response;
  if (!is_success(response.status)) {
    return fail("分片 PUT 失败 HTTP " + http::status_text(response.status) + ": " + body_text(response));
  }
  const std::string* etag = http::find_header(response.headers, "etag");
  // A stored part without a usable ETag still counts as failed, because the completing request has
  // to name each part by its ETag.
  if (!etag || !usable_etag(*etag)) return fail("分片 PUT 成功但缺少 ETag");
  return *etag;
}

Result<std::string> oss_complete(const DriveHttp& env, const std::string& url, const StringMap& headers,
                                 const std::string& body) {
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = header_list(headers);
  request.body = body;
  // Must live until drive_send returns, since the request uses the pool it lends.
  http::BorrowedPool pool(object_store_connections());
  request.pool = pool.get();
  auto response = drive_send(env, std::move(request), "complete 发送失败: ");
  if (!response.ok()) return std::move(response).take_error();
  std::string text = body_text(*response);
  if (!is_success(response->status)) {
    return fail("CompleteMultipartUpload 失败 HTTP " + http::status_text(response->status) + ": " + text);
  }
  return text;
}

}  // namespace lumdra::drives
