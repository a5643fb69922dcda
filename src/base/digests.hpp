// Running MD5 and SHA-1 over the same bytes, for the hash sessions and the
// whole-file digests of uploads. Panics when the crypto library fails.
#pragma once

#include <memory>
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

}  // namespace lumdra
