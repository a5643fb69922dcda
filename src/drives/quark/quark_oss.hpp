// The Quark and UC object-storage commands over common/object_store.hpp.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "drives/common/object_store.hpp"

namespace lumdra::drives {

// The commands.
Result<std::string> quark_oss_post_object(std::string url, StringMap fields, std::string filePath,
                                          std::string contentType);
// Offset comes before length and both have the same type, so a swapped call still compiles.
Result<std::string> quark_oss_put_part(std::string url, StringMap headers, std::string filePath,
                                       std::uint64_t offset, std::uint64_t length);
// Takes its body as a string, where the two commands above take a file path.
Result<std::string> quark_oss_complete(std::string url, StringMap headers, std::string body);

}  // namespace lumdra::drives
