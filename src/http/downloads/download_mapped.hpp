// The file of a chunked download that lives in memory (download_chunked.hpp):
// written through one shared mapping, every worker copying into it at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.hpp"

namespace lumdra::http::chunked {

// A file on tmpfs, mapped whole for writing. Writes into one file take its
// lock one at a time, and on tmpfs they allocate the file's memory under
// that lock, so one writer does all of it; copies into a mapping run side by
// side, each worker adding its own pages. Each stretch is populated
// (MADV_POPULATE_WRITE) before a copy lands in it, so a file system with no
// room left answers with an error, never a fault, and let go of after
// (MADV_DONTNEED: the pages stay in the file), so the process keeps only the
// stretches its workers are writing. No room is reserved up front (that
// would allocate the whole file on one thread before the first byte): the
// file system's free room is checked instead.
class MappedFile {
 public:
  // Sets the length of `fd`, a new empty file, to `size` (> 0) and maps it,
  // when it lives on tmpfs and the kernel populates mappings; nothing when
  // not (the file is then left to be written with pwrite). An error when the
  // file system has less room than `size`, or the length cannot be set.
  static Result<std::unique_ptr<MappedFile>> map(int fd, std::uint64_t size);

  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // One writer's way through the file: the stretch it has populated and not
  // let go of yet. Writes go forwards; one that jumps starts a new stretch.
  class Cursor {
   public:
    explicit Cursor(MappedFile& file) : file_(file) {}
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    ~Cursor();

    // Copies `bytes` to `offset`, populating ahead as far as `until` (the
    // end of the writer's part, exclusive) allows.
    Result<void> write(std::string_view bytes, std::uint64_t offset, std::uint64_t until);

   private:
    MappedFile& file_;
    std::uint64_t begin_ = 0;  // populated and held: [begin_, end_), on page bounds
    std::uint64_t end_ = 0;
  };

 private:
  MappedFile(char* base, std::uint64_t size, std::uint64_t length, std::uint64_t page)
      : base_(base), size_(size), length_(length), page_(page) {}

  Result<void> populate(std::uint64_t from, std::uint64_t to);
  void release(std::uint64_t from, std::uint64_t to);
  std::uint64_t down(std::uint64_t n) const { return n / page_ * page_; }
  std::uint64_t up(std::uint64_t n) const { return down(n + page_ - 1); }

  char* const base_;
  const std::uint64_t size_;    // the file's
  const std::uint64_t length_;  // the mapping's, whole pages
  const std::uint64_t page_;
};

}  // namespace lumdra::http::chunked
