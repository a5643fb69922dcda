/*
 * Hashes a file in two layers: a SHA-1 over each block, and an outer SHA-1 fed with those digests
 * in file order. The size from read_file_stat picks the block length, while the opened descriptor
 * supplies the type check and the modification time.
 */
#include "drives/xunlei/xunlei_file_gcid.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/hex.hpp"
#include "base/os_error.hpp"
#include "base/panic.hpp"
#include "base/unique_fd.hpp"
#include "commands/system.hpp"
#include "drives/common/file_facts.hpp"
#include "platform/shown_path.hpp"

namespace lumdra::drives {

void to_json(Json& j, const FileGcid& g) { j = Json{{"gcid", g.gcid}, {"size", g.size}}; }

std::uint64_t gcid_block_size(std::uint64_t size) {
  for (std::uint64_t block = 256 * 1024; block <= 1024 * 1024; block *= 2) {
    // 134479871 bytes still take 256 KiB blocks, 512 full ones and a partial one; a byte more
    // would fill the 513th block and moves on to 512 KiB.
    if (size <= block * 513 - 1) return block;
  }
  return 2 * 1024 * 1024;
}

Result<FileGcid> read_file_gcid(const std::string& path) {
  auto stat = read_file_stat(path);
  if (!stat.ok()) return std::move(stat).take_error();
  const std::uint64_t size = std::stoull(stat->size);
  // O_NONBLOCK keeps the open from hanging on a pipe without a writer, so that the type check
  // below can refuse it.
  UniqueFd fd(platform::open_shown_path(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail("打开文件失败: " + path_error_text(path, errno));
  struct stat st {};
  // Asked of the descriptor, so it describes the file that is read even if the path is replaced
  // meanwhile. It must come before the first read: a write during hashing then shows up as a later
  // modification time.
  if (::fstat(fd.get(), &st) != 0) return fail("打开文件失败: " + last_os_error_text());
  if (S_ISDIR(st.st_mode)) return fail("打开文件失败: " + os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(std::string("打开文件失败: ") + commands::kNotRegularFile);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> outer(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!outer || EVP_DigestInit_ex(outer.get(), EVP_sha1(), nullptr) != 1) panic("SHA-1 init failed");
  std::vector<unsigned char> block(gcid_block_size(size));
  for (;;) {
    std::size_t filled = 0;
    // A read may return less than asked. Filling the block first keeps its borders at fixed
    // offsets, on which the hash depends.
    while (filled < block.size()) {
      const ssize_t got = ::read(fd.get(), block.data() + filled, block.size() - filled);
      if (got < 0) {
        if (errno == EINTR) continue;
        return fail("读取文件失败: " + last_os_error_text());
      }
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    // Reached when the length is an exact multiple of the block, or zero: no digest of an empty
    // block is added, and an empty file gives the SHA-1 of no input.
    if (filled == 0) break;
    std::array<unsigned char, 20> digest{};
    if (EVP_Digest(block.data(), filled, digest.data(), nullptr, EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(outer.get(), digest.data(), digest.size()) != 1) {
      panic("SHA-1 failed");
    }
    if (filled < block.size()) break;
  }
  std::array<unsigned char, 20> result{};
  if (EVP_DigestFinal_ex(outer.get(), result.data(), nullptr) != 1) panic("SHA-1 final failed");
  std::string text = hex_lower(result.data(), result.size());
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return FileGcid{std::move(text), std::move(stat->size),
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace lumdra::drives
