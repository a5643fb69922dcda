/*
 * Holds what the site publishers share: turning a run's report into the reply and its JSON,
 * escaping text for scripts, and finding picture files on disk. A report becomes a message first,
 * then a result, then JSON.
 */
#include "publish/publish_frame.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/shown_path.hpp"

namespace lumdra::publish {

Json to_json(const SitePublishResult& result) {
  Json j = Json::object();
  j["success"] = result.success;
  // The URL key is written even without a URL, as null, while `final_text` appears only for sites
  // that have it.
  j[std::string(result.site.url_key)] = result.url ? Json(*result.url) : Json(nullptr);
  j["message"] = result.message;
  if (result.site.has_final_text) j["final_text"] = result.final_text ? Json(*result.final_text) : Json(nullptr);
  return j;
}

Error publisher_failed(const PublishSite& site, std::string_view error) {
  return fail(std::string(site.failure_prefix) + ": " + std::string(error));
}

// The order decides: a stop outranks a closed browser, and both outrank the final check. After the
// click each has its own text, since the article may be out. Dropped items follow in either
// outcome: a and b give "<text>，但a；b".
PublishMessage publish_message(const PublishReport& report, const PublishTexts& texts) {
  if (report.cancelled) return {false, std::string(report.clicked ? kStoppedAfterClick : kCancelled)};
  if (report.browser_closed) return {false, std::string(report.clicked ? kClosedAfterClick : kBrowserClosed)};
  const bool passed = report.final_check == FinalCheck::passed;
  PublishMessage out{passed, std::string(passed ? texts.published : texts.unconfirmed)};
  for (std::size_t i = 0; i < report.dropped.size(); ++i) {
    out.message += i == 0 ? "，但" : "；";
    out.message += report.dropped[i];
  }
  return out;
}

SitePublishResult publish_result(const PublishSite& site, const PublishReport& report, const PublishTexts& texts) {
  auto message = publish_message(report, texts);
  return SitePublishResult{site, message.success, std::nullopt, std::move(message.message), std::nullopt};
}

// Works in one pass, so added backslashes are not escaped again. The surrounding quotes are left
// to the caller, and UTF-8 bytes pass unchanged.
std::string escape_script_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string> shown_file_target(const std::string& path) {
  const std::optional<std::string> target = platform::shown_path_target(path);
  if (!target || !disk_file_exists(*target)) return std::nullopt;
  return target;
}

// stat follows symbolic links, so a link to a regular file counts; any stat failure reads as no
// file.
bool disk_file_exists(const std::string& disk_path) {
  struct stat st {};
  return ::stat(disk_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A relative path is tried in the working folder and up to two parents: from /a/b/c, x.png is
// looked for as /a/b/c/x.png, /a/b/x.png and /a/x.png.
std::optional<std::string> resolve_image_path(const std::string& path) {
  namespace fs = std::filesystem;
  if (!path.empty() && path.front() == '/') return shown_file_target(path);
  std::error_code ec;
  std::string folder = fs::current_path(ec).string();
  if (ec) return std::nullopt;
  for (int up = 0; up < 3; ++up) {
    if (up > 0) {
      const auto slash = folder.find_last_of('/');
      if (folder.size() <= 1 || slash == std::string::npos) return std::nullopt;  // the root has no parent
      // Keeps the slash when the parent is the root, so /a becomes "/" and not an empty string, on
      // which back() would be undefined.
      folder.resize(slash == 0 ? 1 : slash);
    }
    const std::string candidate = folder.back() == '/' ? folder + path : folder + "/" + path;
    if (auto target = shown_file_target(candidate)) return target;
  }
  return std::nullopt;
}

}  // namespace lumdra::publish
