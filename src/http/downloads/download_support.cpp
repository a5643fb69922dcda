/*
 * Supplies the steps around a download: vetting the URL and caller headers, preparing folders, log
 * text and the progress payload, and getting bytes into a file. Fallible helpers return the bare
 * cause in a Result, and the caller adds its own prefix. TempDownloadFile owns both a descriptor
 * and a temporary name: create() opens it, callers write through fd(), and publish() closes and
 * renames. Its destructor closes what is still open and removes what was not published.
 */
#include "http/downloads/download_support.hpp"

#include "base/log_text.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <system_error>

#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "http/header_rules.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumdra::http {

void to_json(Json& j, const DownloadProgress& p) {
  j = Json::object();
  j["downloaded"] = p.downloaded;
  j["total"] = p.total;
  j["percentage"] = p.percentage;
  j["speed"] = p.speed;
  j["file_path"] = p.file_path;
}

std::string url_for_log(std::string_view url) {
  const auto cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

Result<std::string> url_host(const std::string& url) {
  struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  std::unique_ptr<CURLU, UrlFree> handle(curl_url());
  if (!handle) return fail("out of memory");
  // With no flags set, curl doesn't guess a missing scheme, so "example.com/a" fails here.
  if (const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return fail(curl_url_strerror(rc));
  }
  char* scheme = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return fail("missing scheme");
  // The text belongs to curl, so it is copied before curl_free() and only the copy is used
  // afterwards.
  const std::string s = scheme;
  curl_free(scheme);
  if (s != "http" && s != "https") return fail("unsupported scheme " + s);
  char* host = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::string();
  std::string out = host;
  curl_free(host);
  return out;
}

Result<void> check_caller_headers(const std::vector<Header>& headers) {
  for (const auto& header : headers) {
    // The name is tested first: a bad one goes through id_for_log, and the next message can then
    // quote a name that has passed. The refused value itself is not shown.
    if (!valid_header_name(header.name)) return fail("请求头名称无效: " + id_for_log(header.name));
    if (!valid_header_value(header.value)) return fail(header.name + " 的请求头值无效");
  }
  return ok();
}

std::optional<std::uint64_t> parse_content_length(const std::string* value) {
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. The largest value, 18446744073709551615, passes; with
    // a last digit of 6 the limit drops to 1844674407370955160, below the n reached so far, and
    // nothing is returned.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::vector<Header> caller_headers(const std::optional<std::map<std::string, std::string>>& headers) {
  std::vector<Header> out;
  if (!headers) return out;
  for (const auto& [name, value] : *headers) out.push_back({name, value});
  return out;
}

Result<void> create_parent_folders(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare file name such as "a.bin" has no parent, so there is nothing to create.
  if (parent.empty()) return ok();
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return fail(os_error_text(ec));
  return ok();
}

Result<void> write_all_at(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    // pwrite may take only part of the bytes, and it ignores the descriptor's own position, so the
    // offset is advanced by hand. If 600 of 1000 bytes at offset 500 are taken, the next round
    // writes 400 at 1100.
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    // Zero progress on a non-empty write would repeat forever, so it is reported as an I/O error.
    if (n == 0) return fail(os_error_text(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return ok();
}

void copy_for_handoff(char* out, const char* in, std::size_t n) {
#if defined(__SSE2__)
  // Whole 64-byte lines go out with streaming stores; the ends as usual.
  constexpr std::size_t kLine = 64;
  // Streaming stores need an aligned destination. An `out` 6 bytes past a line boundary gets a
  // head of 58; for n = 200 two full lines follow and 14 bytes remain. The outer modulo makes the
  // head 0 when `out` is already aligned.
  const std::size_t head = std::min(n, (kLine - reinterpret_cast<std::uintptr_t>(out) % kLine) % kLine);
  std::memcpy(out, in, head);
  out += head;
  in += head;
  n -= head;
  for (; n >= kLine; n -= kLine, out += kLine, in += kLine) {
    const auto* from = reinterpret_cast<const __m128i*>(in);
    auto* to = reinterpret_cast<__m128i*>(out);
    const __m128i a = _mm_loadu_si128(from);
    const __m128i b = _mm_loadu_si128(from + 1);
    const __m128i c = _mm_loadu_si128(from + 2);
    const __m128i d = _mm_loadu_si128(from + 3);
    _mm_stream_si128(to, a);
    _mm_stream_si128(to + 1, b);
    _mm_stream_si128(to + 2, c);
    _mm_stream_si128(to + 3, d);
  }
  _mm_sfence();  // streaming stores are ordered only by a fence
#endif
  // Copies the tail of under 64 bytes, or everything where SSE2 is not available.
  std::memcpy(out, in, n);
}

void remove_quietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

Result<TempDownloadFile> TempDownloadFile::create(const std::string& target) {
  struct stat st {};
  // Renaming a file onto a folder fails, so this is caught before any transfer instead of after
  // it. A failing stat, as for a target that doesn't exist yet, is no obstacle.
  if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  static constexpr char kHex[] = "0123456789abcdef";
  // The temporary name has to fit where the target's name fits: a name near
  // the file system's limit is cut (at a UTF-8 boundary) before the suffix.
  static constexpr std::size_t kNameMax = 255;
  static constexpr std::size_t kSuffix = 14;  // ".<8 hex>.part"
  std::string stem = target;
  const std::size_t slash = stem.find_last_of('/');
  const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  // Only the last path component counts against the limit. A 250-byte name would need 264, so at
  // most 241 bytes are kept, and 241 + 14 = 255.
  if (stem.size() - name_at + kSuffix > kNameMax) {
    std::size_t keep = name_at + kNameMax - kSuffix;
    keep = std::max(name_at, utf8::boundary_before(stem, keep));
    stem.resize(keep);
  }
  std::random_device random;
  for (int tries = 0;; ++tries) {
    std::string path = stem + ".";
    // Takes four bits per digit, lowest first: 0x1234abcd gives "dcba4321".
    for (std::uint32_t bits = random(), i = 0; i < 8; ++i, bits >>= 4) path += kHex[bits & 15];
    path += ".part";
    // O_EXCL makes an existing name fail with EEXIST, so two downloads to one target never share a
    // temporary file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return TempDownloadFile(target, std::move(path), fd);
    // Only a name collision is worth another random name; other errors return at once, and the
    // 17th collision gives up.
    if (errno != EEXIST || tries >= 16) return fail(last_os_error_text());
  }
}

TempDownloadFile::TempDownloadFile(std::string target, std::string path, int fd)
    : target_(std::move(target)), path_(std::move(path)), fd_(fd) {}

TempDownloadFile::TempDownloadFile(TempDownloadFile&& other) noexcept
    : target_(std::move(other.target_)), path_(std::move(other.path_)), fd_(other.fd_),
      published_(other.published_) {
  // Without this, destroying the moved-from object would close the descriptor its successor is
  // still writing to.
  other.fd_ = -1;
  other.published_ = true;  // nothing left for the moved-from object to remove
}

TempDownloadFile::~TempDownloadFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!published_) remove_quietly(path_);
}

Result<void> TempDownloadFile::close() {
  if (fd_ < 0) return ok();
  const int rc = ::close(fd_);
  // Cleared even when close() fails, because the number may already belong to a file opened by
  // another thread. A second call then just succeeds.
  fd_ = -1;
  if (rc != 0) return fail(last_os_error_text());
  return ok();
}

Result<void> TempDownloadFile::publish() {
  // Closing first lets a write error reported only at close stop the rename. published_ is set
  // after the rename succeeds, so on either failure the destructor still removes the temporary
  // file.
  if (auto closed = close(); !closed) return closed;
  if (::rename(path_.c_str(), target_.c_str()) != 0) return fail(last_os_error_text());
  published_ = true;
  return ok();
}

}  // namespace lumdra::http
