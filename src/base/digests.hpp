// Running MD5 and SHA-1 over the same bytes, for the hash sessions and the
// whole-file digests of uploads. MD5 is our own (base/md5.hpp), SHA-1 the
// crypto library's; panics when the crypto library fails.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace lumdra {

struct FileHashes {
  std::string md5;   // 32 lower-case hex characters
  std::string sha1;  // 40 lower-case hex characters
};

// {"md5": …, "sha1": …}
void to_json(Json& j, const FileHashes& hashes);


class Md5Sha1 {
 public:
  Md5Sha1();
  ~Md5Sha1();
  Md5Sha1(Md5Sha1&&) noexcept;
  Md5Sha1& operator=(Md5Sha1&&) noexcept;

  // Feeds both digests; any length (pieces of at most 4,294,967,295 bytes go
  // to the library at a time).
  void update(std::string_view bytes);
  // Both digests in lower-case hex. Call once.
  FileHashes finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Yields the next bytes of a stream into `buffer` (at most `capacity`):
// returns how many, 0 at the end, or a negative number on failure.
using ReadInto = std::function<std::ptrdiff_t(char* buffer, std::size_t capacity)>;

// Both digests of everything `read` yields, in one read: the calling thread
// reads ahead into `slots` buffers of `chunk` bytes while MD5 and SHA-1 each
// run on a thread of their own over the same buffers, so the whole costs
// about one pass of the slower digest. Nothing when `read` fails (the
// threads are joined first). Panics when the crypto library fails.
std::optional<FileHashes> md5_sha1_two_threads(const ReadInto& read, std::size_t chunk = std::size_t{1} << 20,
                                               std::size_t slots = 4);

}  // namespace lumdra
