/*
 * Forwards three upload commands to the shared object-store functions with the environment from
 * oss_env().
 */
#include "drives/quark/quark_oss.hpp"

namespace lumdra::drives {

Result<std::string> quark_oss_post_object(std::string url, StringMap fields, std::string filePath,
                                          std::string contentType) {
  return oss_post_object(oss_env(), url, fields, filePath, contentType);
}

// The range isn't checked here; whatever oss_put_part answers for it reaches the caller unchanged.
Result<std::string> quark_oss_put_part(std::string url, StringMap headers, std::string filePath,
                                       std::uint64_t offset, std::uint64_t length) {
  return oss_put_part(oss_env(), url, headers, filePath, offset, length);
}

Result<std::string> quark_oss_complete(std::string url, StringMap headers, std::string body) {
  return oss_complete(oss_env(), url, headers, body);
}

}  // namespace lumdra::drives
