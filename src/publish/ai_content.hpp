// generate_ai_content: a promotional text for a shared resource, written by
// the chat service that the model name selects (DeepSeek, SiliconFlow, or
// Gemini for every other name).
//
// Every outcome is an AiContentResult; once its arguments are read the
// command never rejects. Gemini is tried through the local proxy (endpoint
// role "ai_local_proxy", 25 s per request) and then directly; when neither
// gets a reply the result carries a canned text with `fallback` true and a
// message saying so: it is never passed off as the service's answer.
//
// Keys: a DeepSeek or SiliconFlow key (one beginning "sk-") is never sent to
// Gemini, and no log line or message carries a key: every occurrence of the
// key (as given and as cleaned) reads "***". Log lines go to log_line
// (diagnostics only).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "http/curl_client.hpp"

namespace lumdra::publish {

inline constexpr std::string_view kDefaultGeminiModel = "gemini-2.5-flash";
inline constexpr std::string_view kChatKeyPrefix = "sk-";
inline constexpr std::chrono::milliseconds kProxyTimeout{25'000};

// Endpoint roles of the three services and of the local proxy.
inline constexpr std::string_view kDeepSeekRole = "deepseek_api";
inline constexpr std::string_view kSiliconFlowRole = "siliconflow_api";
inline constexpr std::string_view kGeminiRole = "gemini_api";
inline constexpr std::string_view kLocalProxyRole = "ai_local_proxy";

struct AiContentResult {
  bool success = false;
  std::optional<std::string> content;  // empty on every failure
  std::string message;
  bool fallback = false;  // `content` is the canned copy, not a service's text
};

// {"success", "content", "message", "fallback"}
void to_json(Json& j, const AiContentResult& result);

struct AiContentRequest {
  std::string resource_title;
  std::vector<std::string> file_list;
  std::string prompt;
  std::string api_key;
  std::optional<std::string> model;
};

// What the generator needs from outside; the command uses the defaults.
struct AiEnv {
  std::function<http::Outcome(const http::Request&)> send = [](const http::Request& r) { return http::perform(r); };
  std::function<std::string(std::string_view role)> endpoint;  // unset: the endpoints table
  std::function<void(std::string_view line)> print;           // unset: log_line
};

// The prompt template with "{资源标题}" replaced by the title, then
// "{资源文件列表}" by the numbered list ("1. a\n2. b").
std::string build_prompt(const AiContentRequest& request);

// One of the three canned texts around `title`, chosen by file count mod 3.
std::string pick_fallback_copy(std::string_view title, std::size_t file_count);

AiContentResult generate_ai_content_with(const AiContentRequest& request, const AiEnv& env);

// The command.
Result<AiContentResult> generate_ai_content(std::string resourceTitle, std::vector<std::string> fileList,
                                            std::string prompt, std::string apiKey,
                                            std::optional<std::string> model);

}  // namespace lumdra::publish
