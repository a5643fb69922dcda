#include "http/downloads/download_mapped.hpp"

#include <sys/mman.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/os_error.hpp"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace lumdra::http::chunked {

namespace {

constexpr long kTmpfsMagic = 0x01021994;

// How far a writer populates ahead and how much it writes before letting go:
// few calls (each release stops every processor running the download for a
// moment), little held.
constexpr std::uint64_t kStretch = 2u << 20;

// A populate that fails for want of memory in the file system reports a
// fault: the file system is full.
int populate_error(int code) { return code == EFAULT ? ENOSPC : code; }

}  // namespace

Result<std::unique_ptr<MappedFile>> MappedFile::map(int fd, std::uint64_t size) {
  struct statfs fs {};
  if (size == 0 || ::fstatfs(fd, &fs) != 0 || static_cast<long>(fs.f_type) != kTmpfsMagic) {
    return std::unique_ptr<MappedFile>();
  }
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
      size > std::numeric_limits<std::size_t>::max() / 2) {
    return std::unique_ptr<MappedFile>();
  }
  struct statvfs room {};
  // A tmpfs without a size limit reports no blocks at all.
  if (::fstatvfs(fd, &room) == 0 && room.f_blocks > 0 &&
      static_cast<unsigned __int128>(room.f_bavail) * room.f_frsize < size) {
    return fail(os_error_text(ENOSPC));
  }
  const long page_size = ::sysconf(_SC_PAGESIZE);
  const std::uint64_t page = page_size > 0 ? static_cast<std::uint64_t>(page_size) : 4096;
  const std::uint64_t length = (size + page - 1) / page * page;
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return fail(last_os_error_text());
  void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return std::unique_ptr<MappedFile>();
  std::unique_ptr<MappedFile> file(new MappedFile(static_cast<char*>(base), size, length, page));
  // A kernel before 5.14 cannot populate: the file goes the pwrite way.
  if (::madvise(base, page, MADV_POPULATE_WRITE) != 0) {
    const int code = errno;
    if (code == EINVAL) return std::unique_ptr<MappedFile>();
    return fail(os_error_text(populate_error(code)));
  }
  file->release(0, page);
  return file;
}

MappedFile::~MappedFile() { ::munmap(base_, length_); }

Result<void> MappedFile::populate(std::uint64_t from, std::uint64_t to) {
  while (::madvise(base_ + from, to - from, MADV_POPULATE_WRITE) != 0) {
    if (errno == EINTR) continue;
    return fail(os_error_text(populate_error(errno)));
  }
  return ok();
}

void MappedFile::release(std::uint64_t from, std::uint64_t to) {
  if (to > from) ::madvise(base_ + from, to - from, MADV_DONTNEED);
}

MappedFile::Cursor::~Cursor() { file_.release(begin_, end_); }

Result<void> MappedFile::Cursor::write(std::string_view bytes, std::uint64_t offset, std::uint64_t until) {
  if (bytes.empty()) return ok();
  if (offset > file_.size_ || bytes.size() > file_.size_ - offset) return fail(os_error_text(EFBIG));
  const std::uint64_t to = offset + bytes.size();
  if (offset < begin_ || offset > end_) {
    file_.release(begin_, end_);
    begin_ = end_ = file_.down(offset);
  }
  if (to > end_) {
    const std::uint64_t ahead = std::min(end_ + kStretch, file_.up(std::min(until, file_.size_)));
    const std::uint64_t want = std::max(file_.up(to), ahead);
    if (auto populated = file_.populate(end_, want); !populated) return populated;
    end_ = want;
  }
  std::memcpy(file_.base_ + offset, bytes.data(), bytes.size());
  const std::uint64_t done = file_.down(to);
  if (done >= begin_ + kStretch) {
    file_.release(begin_, done);
    begin_ = done;
  }
  return ok();
}

}  // namespace lumdra::http::chunked
