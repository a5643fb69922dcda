// Lines from a file descriptor, read in large blocks: a call line may carry
// megabytes of arguments, and std::getline on the synchronised std::cin
// takes them one character at a time.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "base/huge_pages.hpp"

namespace lumdra::cmd {

class LineReader {
 public:
  explicit LineReader(int fd, std::size_t block = std::size_t{1} << 20) : fd_(fd), block_(block) {}

  // The next line without its "\n" (a "\r" before it stays); a last line
  // without "\n" counts. False at the end of the input or on a read error.
  bool next(std::string& line) {
    for (;;) {
      if (const void* nl = std::memchr(buffer_.data() + searched_, '\n', filled_ - searched_)) {
        const auto end = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer_.data());
        take(line, end, end + 1);
        return true;
      }
      searched_ = filled_;
      if (!fill()) {
        if (start_ == filled_) return false;
        take(line, filled_, filled_);
        return true;
      }
    }
  }

 private:
  // Hands out [start_, end) and moves past `next`. A large line at the
  // buffer's start takes the buffer itself, so it is never copied; what was
  // read after it (at most a read's worth) moves to a fresh buffer. A short
  // one is copied and the buffer stays for the next, so a stream of small
  // calls never pays for a fresh zero-filled block each.
  void take(std::string& line, std::size_t end, std::size_t next) {
    if (start_ == 0 && end >= kMinRoom) {
      std::string rest(buffer_, next, filled_ - next);
      buffer_.resize(end);
      line = std::move(buffer_);
      buffer_ = std::move(rest);
      filled_ = buffer_.size();
    } else {
      line.assign(buffer_, start_, end - start_);
      start_ = next;
    }
    if (start_ == filled_) start_ = filled_ = 0;
    searched_ = start_;
  }

  // Reads what the input has after what is buffered; false at the end or
  // on error. The room ahead is zero-filled a block at a time, so each
  // byte is written once before the read fills it. A line longer than a
  // block reserves address space for a long one first: pages are touched
  // only as the line fills them (huge pages where the kernel has them), and it is
  // never copied to grow.
  bool fill() {
    if (start_ > 0) {
      buffer_.erase(0, start_);
      filled_ -= start_;
      searched_ -= start_;
      start_ = 0;
    }
    if (buffer_.size() - filled_ < kMinRoom) {
      if (buffer_.size() + block_ > buffer_.capacity() && buffer_.size() >= block_) {
        // Advised before what is buffered moves in, so huge pages take it
        // from its first byte. A string's block holds one byte more for its
        // terminator.
        std::string grown;
        grown.reserve(huge_page_request(std::max(kLongLine, 2 * buffer_.capacity()) + 1) - 1);
        advise_huge_pages(grown.data(), grown.capacity());
        grown.assign(buffer_);
        buffer_.swap(grown);
      }
      buffer_.resize(buffer_.size() + block_);
    }
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_.data() + filled_, buffer_.size() - filled_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      filled_ += static_cast<std::size_t>(n);
      return true;
    }
  }

  // Room below which a read first makes more.
  static constexpr std::size_t kMinRoom = std::size_t{64} << 10;
  // The address space a line longer than a block reserves.
  static constexpr std::size_t kLongLine = std::size_t{64} << 20;

  int fd_;
  std::size_t block_;
  std::string buffer_;        // [0, filled_) holds input
  std::size_t filled_ = 0;
  std::size_t start_ = 0;     // where the next line begins
  std::size_t searched_ = 0;  // no "\n" in [start_, searched_)
};

}  // namespace lumdra::cmd
