#include "drives/quark/quark_download.hpp"

#include "drives/quark/quark_identity.hpp"
#include "http/downloads/download_single.hpp"
#include "http/downloads/download_support.hpp"

namespace lumdra::drives {
namespace {

// The desktop set for the URL's host, then the caller's headers. A URL
// without a host gets the set for none; the download then refuses it.
std::vector<http::Header> desktop_then_caller(const std::string& url,
                                              const std::optional<std::map<std::string, std::string>>& headers) {
  auto host = http::url_host(url);
  std::vector<http::Header> all = quark_desktop_headers(host ? host.value() : std::string());
  for (auto& header : http::caller_headers(headers)) all.push_back(std::move(header));
  return all;
}

}  // namespace

Result<bool> download_file(const std::string& url, const std::string& file_path,
                           const std::optional<std::map<std::string, std::string>>& headers) {
  return http::download_single(nullptr, url, file_path, desktop_then_caller(url, headers));
}

Result<bool> download_file_with_progress(ipc::CommandEnv& env, const std::string& url, const std::string& file_path,
                                         const std::optional<std::map<std::string, std::string>>& headers) {
  return http::download_single(&env.mediator, url, file_path, desktop_then_caller(url, headers));
}

}  // namespace lumdra::drives
