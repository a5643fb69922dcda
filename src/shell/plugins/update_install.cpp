#include "shell/plugins/update_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <cstring>
#include <system_error>

#include "base/write_all.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

namespace fs = std::filesystem;

namespace lumdra::shell::update {
namespace {

Result<std::string> gunzip(std::string_view data) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return fail("update package is not a gzip file: inflate init failed");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[64 * 1024];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      const std::string why = z.msg ? z.msg : (rc == Z_BUF_ERROR ? "truncated" : "inflate error");
      inflateEnd(&z);
      return fail("update package is not a gzip file: " + why);
    }
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

// A NUL-terminated field of a tar header.
std::string field(const char* p, std::size_t n) { return std::string(p, strnlen(p, n)); }

std::optional<std::uint64_t> octal(const char* p, std::size_t n) {
  std::uint64_t v = 0;
  std::size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  bool any = false;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
    v = v * 8 + static_cast<std::uint64_t>(p[i] - '0');
    any = true;
  }
  if (!any) return std::nullopt;
  return v;
}

// The "path" record of a pax extended header, or "".
std::string pax_path(std::string_view records) {
  while (!records.empty()) {
    const auto space = records.find(' ');
    if (space == std::string_view::npos) break;
    std::size_t length = 0;
    for (char c : records.substr(0, space)) length = length * 10 + static_cast<std::size_t>(c - '0');
    if (length <= space || length > records.size()) break;
    std::string_view record = records.substr(space + 1, length - space - 2);  // without the newline
    if (record.starts_with("path=")) return std::string(record.substr(5));
    records.remove_prefix(length);
  }
  return {};
}

std::string base_name(const std::string& path) {
  std::string p = path;
  while (!p.empty() && p.back() == '/') p.pop_back();
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

Result<std::string> extract_executable(std::string_view package, std::string_view name) {
  auto tar = gunzip(package);
  if (!tar) return std::move(tar).take_error();
  std::string_view rest = *tar;
  std::string long_name;
  bool any_header = false;
  while (rest.size() >= 512) {
    const char* h = rest.data();
    if (std::all_of(h, h + 512, [](char c) { return c == 0; })) break;
    const auto size = octal(h + 124, 12);
    if (!size || std::string_view(h + 257, 5) != "ustar") return fail("update package is not a tar archive");
    any_header = true;
    const char type = h[156];
    const std::uint64_t padded = (*size + 511) / 512 * 512;
    if (rest.size() - 512 < padded && rest.size() - 512 < *size) return fail("update package is not a tar archive");
    const std::string_view data = rest.substr(512, static_cast<std::size_t>(*size));
    std::string path;
    if (!long_name.empty()) {
      path = std::move(long_name);
      long_name.clear();
    } else {
      const std::string prefix = field(h + 345, 155);
      path = prefix.empty() ? field(h, 100) : prefix + "/" + field(h, 100);
    }
    if (type == 'L') {
      long_name = field(data.data(), data.size());
    } else if (type == 'x') {
      long_name = pax_path(data);
    } else if ((type == '0' || type == '\0') && base_name(path) == name) {
      return std::string(data);
    }
    rest.remove_prefix(std::min<std::size_t>(rest.size(), 512 + static_cast<std::size_t>(padded)));
  }
  if (!any_header) return fail("update package is not a tar archive");
  return fail("update package holds no file named " + std::string(name));
}

fs::path previous_path(const fs::path& executable) { return fs::path(executable.string() + ".old"); }
fs::path staged_path(const fs::path& executable) { return fs::path(executable.string() + ".new"); }

void remove_previous(const fs::path& executable) {
  std::error_code ec;
  fs::remove(previous_path(executable), ec);
}

Result<void> install_executable(const fs::path& executable, std::string_view contents) {
  const fs::path staged = staged_path(executable);
  const fs::path previous = previous_path(executable);
  auto discard = [&](std::string why) -> Result<void> {
    std::error_code ec;
    fs::remove(staged, ec);
    return fail("install failed: " + why);
  };
  {
    UniqueFd fd(::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
    if (!fd) return fail("install failed: " + staged.string() + ": " + os_error_text(errno));
    if (auto written = write_all(fd.get(), contents); !written) return discard(written.error());
    if (::fchmod(fd.get(), 0755) != 0 || ::fsync(fd.get()) != 0) return discard(os_error_text(errno));
  }
  std::error_code ec;
  fs::remove(previous, ec);
  if (::link(executable.c_str(), previous.c_str()) != 0) {
    fs::copy_file(executable, previous, fs::copy_options::overwrite_existing, ec);
    if (ec) return discard("keeping " + previous.string() + ": " + ec.message());
  }
  if (::rename(staged.c_str(), executable.c_str()) != 0) return discard(os_error_text(errno));
  UniqueFd dir(::open(executable.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return ok();
}

}  // namespace lumdra::shell::update
