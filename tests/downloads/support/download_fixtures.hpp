// Small helpers of the download tests: content, digests, files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumdra::testing {

// Deterministic bytes of every value.
std::string random_bytes(std::size_t size, unsigned seed);

// Lower-case hex digest by OpenSSL's one-shot call ("SHA256", "MD5", "SHA1").
std::string digest_hex(const char* algorithm, std::string_view bytes);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> file_bytes(const std::filesystem::path& path);

}  // namespace lumdra::testing
