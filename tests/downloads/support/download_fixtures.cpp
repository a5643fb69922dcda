/*
 * Produces repeatable test content and reads back what a download left, as raw bytes or as a
 * digest to compare with.
 */
#include "downloads/support/download_fixtures.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <random>

namespace lumdra::testing {

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  // Only the low byte of each generator value is kept, so the same seed and size give the same
  // content.
  for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

std::string digest_hex(const char* algorithm, std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  std::size_t size = 0;
  // A failed digest, such as an unknown algorithm name, gives an empty string and not a test
  // failure.
  if (EVP_Q_digest(nullptr, algorithm, nullptr, bytes.data(), bytes.size(), md, &size) != 1) return "";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[md[i] >> 4];
    hex += kDigits[md[i] & 15];
  }
  return hex;
}

std::optional<std::string> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace lumdra::testing
