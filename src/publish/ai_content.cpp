/*
 * Turns a title, a file list and a prompt template into promotional text by calling the chat
 * service that the model name selects. generate_ai_content_with registers the key for masking,
 * builds the prompt and routes to call_chat or call_gemini; both post JSON, check transport,
 * status and then the decoded reply in that order, and end in an AiContentResult. A Run travels
 * with the call and holds the environment and the key mask, so log lines and failure messages pass
 * through the same masking. A key form therefore has to be added to the mask before the first line
 * that could contain it. Canned text is used just when Gemini gives no reply at all.
 */
#include "publish/ai_content.hpp"

#include <cstdio>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "base/log_line.hpp"
#include "http/endpoints.hpp"
#include "publish/ai_records.hpp"

namespace lumdra::publish {

namespace {

// These hosts appear in the messages about an empty balance; request addresses come from the
// endpoint roles instead.
constexpr std::string_view kDeepSeekBalanceHost = "platform.deepseek.com";
constexpr std::string_view kSiliconFlowBalanceHost = "siliconflow.cn";
constexpr std::string_view kUnknownError = "未知错误";
constexpr std::string_view kGenerated = "AI文案生成成功";

// Code points of `text` with the byte offset each starts at (invalid bytes
// count as one code point each, never white space).
struct CodePoint {
  // U+FFFD for a byte that starts no complete sequence.
  char32_t value;
  std::size_t at;
  // Length in bytes, so `at + size` is where the next code point begins.
  std::size_t size;
};

// Every step moves on by at least one byte, so broken input can't stall the loop.
std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the length: 110 means two bytes, 1110 three, 11110 four.
    // Anything else at or above 0x80 stands alone.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is taken as a single byte, which keeps the reads
    // below inside the text.
    if (i + n > text.size()) n = 1;
    // The mask keeps the payload bits of the lead byte, and six more come from each following
    // byte. E6 96 87 gives 6, then 0x196, then 0x6587.
    char32_t cp = n == 1 ? (b < 0x80 ? b : 0xFFFD) : (b & (0x7F >> n));
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back({cp, i, n});
    i += n;
  }
  return out;
}

// The code points with Unicode's White_Space property, so the ideographic space U+3000 is trimmed
// from a pasted key too.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The C0 controls, DEL and the C1 controls.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Finds the ends by code point but cuts by byte offset, so a multi-byte character is never split.
// Text made up of white space gives an empty string.
std::string trim_white_space(std::string_view text) {
  const auto cps = code_points(text);
  std::size_t first = 0, last = cps.size();
  while (first < last && is_white_space(cps[first].value)) ++first;
  while (last > first && is_white_space(cps[last - 1].value)) --last;
  if (first == last) return {};
  const std::size_t begin = cps[first].at;
  const std::size_t end = cps[last - 1].at + cps[last - 1].size;
  return std::string(text.substr(begin, end - begin));
}

// Scans the input and never the inserted text, so a replacement that contains `what` is not
// expanded again. An empty `what` has to return early: it would match without moving `from`, and
// the loop would not end.
std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  if (what.empty()) return text;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(what, from)) != std::string::npos; from = at + what.size()) {
    out.append(text, from, at - from).append(with);
  }
  out.append(text, from);
  return out;
}

std::string remove_chars(std::string text, char c) {
  std::erase(text, c);
  return text;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Log lines and messages with every form of the user's key blanked out.
class KeyMask {
 public:
  void add(std::string key) {
    // Empty forms are left out, so the list holds nothing but real search strings. Adding the same
    // key twice does no harm, since the second pass finds nothing left to replace.
    if (!key.empty()) keys_.push_back(std::move(key));
  }
  // Applies the forms in the order they were added, the key as given before the cleaned one.
  std::string operator()(std::string text) const {
    for (const auto& key : keys_) text = replace_all(std::move(text), key, "***");
    return text;
  }

 private:
  std::vector<std::string> keys_;
};

// Holds `env` by reference, so the environment must outlive the run.
struct Run {
  const AiEnv& env;
  KeyMask mask;

  void log(std::string line) const {
    // Masked before the choice of output, so a custom `print` also receives the masked line.
    line = mask(std::move(line));
    if (env.print) {
      env.print(line);
    } else {
      log_line(line);
    }
  }
  std::string endpoint(std::string_view role) const {
    return env.endpoint ? env.endpoint(role) : http::endpoint(role);
  }
  // Masks as well, because failure messages can quote a reply body or a transport error that
  // contains the key.
  AiContentResult failed(std::string message) const {
    return AiContentResult{false, std::nullopt, mask(std::move(message)), false};
  }
};

AiContentResult succeeded(std::string content) { return AiContentResult{true, std::move(content), std::string(kGenerated), false}; }

// The user message for a request that got no reply.
std::string describe_network_error(const http::FailureInfo& failure) {
  switch (failure.kind) {
    case http::Failure::invalid_request: return "API密钥格式错误，请检查密钥是否包含特殊字符或换行符";
    case http::Failure::bad_url: return "请求构建失败，请检查API密钥格式是否正确";
    case http::Failure::connect: return "网络连接失败，请检查网络连接";
    default: return "网络请求失败: " + failure.message;
  }
}

// Allowing no redirects keeps the request, which carries the user's key in a header or in the
// address, from being sent on to another location.
http::Request json_post(std::string url, std::string body) {
  http::Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = std::move(body);
  r.max_redirects = 0;
  return r;
}

// `role` looks up the base address and `path` is appended to it. The views refer to literals and
// constants, while the balance message is formatted when the route is made and so is owned.
struct ChatRoute {
  ChatService service;
  std::string_view role;
  std::string_view path;
  std::string_view name;          // in log lines: "DeepSeek", "硅基流动"
  std::string_view message_name;  // in messages: "DeepSeek", "硅基流动"
  std::string balance_message;
};

ChatRoute deepseek_route() {
  return {ChatService::deepseek, kDeepSeekRole, "/chat/completions", "DeepSeek", "DeepSeek",
          fmt::format("DeepSeek 账户余额不足，请前往 {} 充值后重试", kDeepSeekBalanceHost)};
}

ChatRoute siliconflow_route() {
  return {ChatService::siliconflow, kSiliconFlowRole, "/v1/chat/completions", "硅基流动", "硅基流动",
          fmt::format("硅基流动账户余额不足，请前往 {} 充值后重试", kSiliconFlowBalanceHost)};
}

AiContentResult call_chat(Run& run, const ChatRoute& route, const std::string& prompt, const std::string& api_key,
                          const std::string& model) {
  run.log(fmt::format("调用{} API: model={}", route.name, model));
  const std::string body = chat_request_body(model, prompt);
  std::string key = trim_white_space(api_key);
  // Trimming handles the ends; this removes breaks and tabs inside a pasted key, so " sk-ab\ncd "
  // becomes "sk-abcd".
  key = remove_chars(remove_chars(remove_chars(std::move(key), '\n'), '\r'), '\t');
  // The cleaned key can differ from the one already masked, so it is added before any further
  // message is built.
  run.mask.add(key);
  if (key.empty()) return run.failed("API密钥不能为空");
  if (!starts_with(key, kChatKeyPrefix)) {
    return run.failed(fmt::format("{} API密钥格式错误，应以'{}'开头", route.message_name, kChatKeyPrefix));
  }
  // Line breaks and tabs are gone by now, so this rejects the remaining controls, such as NUL or
  // DEL, before the key goes into a header.
  for (const auto& cp : code_points(key)) {
    if (is_control(cp.value)) return run.failed("API密钥包含无效字符，请检查密钥是否正确");
  }
  // Logs the length in bytes, not the key.
  run.log(fmt::format("使用API密钥长度: {}", key.size()));

  http::Request request = json_post(run.endpoint(route.role) + std::string(route.path), body);
  request.headers.insert(request.headers.begin(), http::Header{"Authorization", "Bearer " + key});
  const auto outcome = run.env.send(request);
  // The response is dereferenced below, so a failed outcome has to leave here.
  if (!outcome.ok()) {
    run.log(fmt::format("{} API网络请求失败: {}", route.name, outcome.failure.message));
    return run.failed(describe_network_error(outcome.failure));
  }
  const auto& reply = *outcome.response;
  const std::string status = http::status_text(reply.status);
  run.log(fmt::format("{} API响应状态: {}", route.name, status));
  if (reply.status < 200 || reply.status > 299) {
    run.log(fmt::format("{} API请求失败: {} - {}", route.name, status, reply.body));
    const std::string lower = ascii::to_lower(reply.body);
    // The specific statuses come before the word search: a 429 whose body mentions "balance" is
    // reported as too many requests, not as an empty account.
    if (reply.status == 401) return run.failed(fmt::format("{} API密钥无效或已过期，请检查密钥是否正确", route.message_name));
    if (reply.status == 429) return run.failed(fmt::format("{} API请求频率过高，请稍后重试", route.message_name));
    // Some errors show an empty account by wording alone, so a 400 with "Insufficient Balance"
    // gets the same message as a 402. The search runs on the lower-case copy, while the log and
    // the general message keep the original body.
    if (reply.status == 402 || lower.find("insufficient") != std::string::npos ||
        lower.find("balance") != std::string::npos || lower.find("payment") != std::string::npos) {
      return run.failed(route.balance_message);
    }
    return run.failed(fmt::format("API请求失败: {} - {}", status, reply.body));
  }
  auto decoded = read_chat_response(reply.body, route.service);
  if (!decoded) {
    run.log(fmt::format("解析{} API响应失败: {}", route.name, decoded.error()));
    return run.failed("解析响应失败: " + decoded.error());
  }
  // A reply with a success status can still carry an error object, so that is checked before the
  // choices.
  if (decoded->error) return run.failed(fmt::format("{} API错误: {}", route.message_name, decoded->error->message));
  // Guards the front() call below.
  if (decoded->choices.empty()) return run.failed(fmt::format("{} API响应格式异常", route.message_name));
  run.log(fmt::format("{} AI文案生成成功", route.name));
  return succeeded(decoded->choices.front().message.content);
}

// Left at its defaults for the direct attempt; build_proxy_client fills in both fields for the
// proxy one.
struct ClientSettings {
  std::string proxy;
  std::chrono::milliseconds timeout{0};
};

// Checks just the scheme of the address and opens no connection, so a proxy that isn't running
// shows up later, as a failed send. The scheme must be in lower case.
Result<ClientSettings> build_proxy_client(Run& run) {
  const std::string proxy = run.endpoint(kLocalProxyRole);
  run.log(fmt::format("尝试使用代理: {}", proxy));
  if (!starts_with(proxy, "http://") && !starts_with(proxy, "https://")) return fail("无效的代理地址: " + proxy);
  run.log("代理客户端创建成功");
  return ClientSettings{proxy, kProxyTimeout};
}

AiContentResult call_gemini(Run& run, const std::string& prompt, const std::string& api_key,
                            const AiContentRequest& request, const std::string& model) {
  run.log("调用Gemini API");
  // A chat service's key would be handed to Google in the address.
  if (starts_with(trim_white_space(api_key), kChatKeyPrefix)) {
    return run.failed(fmt::format("API密钥与所选模型不匹配：以'{}'开头的密钥属于 DeepSeek 或硅基流动，不会发送给 Gemini",
                                  kChatKeyPrefix));
  }
  // Tried in this order. The direct entry is always appended, so there is at least one attempt
  // even when the proxy address is refused.
  std::vector<std::pair<std::string, ClientSettings>> attempts;
  if (auto proxy = build_proxy_client(run)) {
    attempts.emplace_back("代理", std::move(proxy).value());
  } else {
    run.log(fmt::format("创建代理客户端失败: {}", proxy.error()));
  }
  attempts.emplace_back("直连", ClientSettings{});
  const std::string body = gemini_request_body(prompt);
  // The key goes in as given, which is the form generate_ai_content_with put in the mask, so an
  // error that quotes this address is masked too.
  const std::string url = run.endpoint(kGeminiRole) + "/v1beta/models/" + model + ":generateContent?key=" + api_key;

  std::optional<std::string> last_error;
  std::optional<http::Response> reply;
  for (const auto& [label, client] : attempts) {
    run.log(fmt::format("使用{}客户端发送Gemini API请求...", label));
    http::Request r = json_post(url, body);
    r.proxy = client.proxy;
    r.timeout = client.timeout;
    // Whatever reply arrives first ends the loop, even one with an error status; the direct
    // attempt is made just when the proxy one got no reply.
    auto outcome = run.env.send(r);
    if (!outcome.ok()) {
      run.log(fmt::format("使用{}客户端请求Gemini API失败: {}", label, outcome.failure.message));
      last_error = outcome.failure.message;
      // Compares with the label set above, so the two strings must change together.
      if (label == "代理") run.log("代理请求失败，尝试直连...");
      continue;
    }
    reply = std::move(outcome.response);
    break;
  }
  // No reply from any attempt is reported as a success with `fallback` set. Error statuses and
  // unreadable replies further down are failures and get no canned text.
  if (!reply) {
    run.log(fmt::format("Gemini API网络请求失败，使用备用文案。最后错误: {}", last_error.value_or(std::string(kUnknownError))));
    return AiContentResult{true, pick_fallback_copy(request.resource_title, request.file_list.size()),
                           "网络连接失败，使用备用文案", true};
  }
  const std::string status = http::status_text(reply->status);
  run.log(fmt::format("Gemini API响应状态: {}", status));
  if (reply->status < 200 || reply->status > 299) {
    run.log(fmt::format("Gemini API请求失败: {} - {}", status, reply->body));
    return run.failed(fmt::format("API请求失败: {} - {}", status, reply->body));
  }
  auto decoded = read_gemini_response(reply->body);
  if (!decoded) {
    run.log(fmt::format("解析Gemini API响应失败: {}", decoded.error()));
    return run.failed("解析响应失败: " + decoded.error());
  }
  if (decoded->error) {
    run.log(fmt::format("Gemini API返回错误: {}", decoded->error->message));
    return run.failed("API错误: " + decoded->error->message);
  }
  // The order of the tests matters: each makes the next one valid to evaluate, and together they
  // cover the front() calls in the return below.
  if (!decoded->candidates || decoded->candidates->empty() || decoded->candidates->front().content.parts.empty()) {
    run.log("Gemini API响应格式异常");
    return run.failed("API响应格式异常");
  }
  run.log("AI文案生成成功");
  return succeeded(decoded->candidates->front().content.parts.front().text);
}

}  // namespace

void to_json(Json& j, const AiContentResult& result) {
  j = Json::object();
  j["success"] = result.success;
  // The key is written as null rather than left out, so the object has the same four keys for
  // every result.
  j["content"] = result.content ? Json(*result.content) : Json(nullptr);
  j["message"] = result.message;
  j["fallback"] = result.fallback;
}

// An empty file list replaces its placeholder with nothing.
std::string build_prompt(const AiContentRequest& request) {
  std::string list;
  for (std::size_t i = 0; i < request.file_list.size(); ++i) {
    if (i > 0) list += '\n';
    list += fmt::format("{}. {}", i + 1, request.file_list[i]);
  }
  // The title goes in first, so a list placeholder inside a title is expanded by the next step,
  // while a title placeholder inside a file name stays as it is.
  std::string prompt = replace_all(request.prompt, "{资源标题}", request.resource_title);
  return replace_all(std::move(prompt), "{资源文件列表}", list);
}

std::string pick_fallback_copy(std::string_view title, std::size_t file_count) {
  static constexpr std::string_view kCopies[3][2] = {
      {"本次分享的资源是「",
       "」，这是一个非常优质的资源合集！包含了丰富的内容，非常适合学习和收藏。资源已经精心整理，质量保证，希望对大家有帮助。需要的朋友可以直接下载使用，记得点赞支持哦！ 📚"},
      {"本次分享的资源「",
       "」包含了大量精选内容，经过精心整理和筛选。这些资源对于学习和提升非常有价值，内容丰富且实用。建议大家及时保存，需要的时候可以随时取用。分享给大家，希望能够帮到有需要的朋友！"},
      {"资源「",
       "」的内容非常精彩，覆盖面很广且质量上乘。这次整理了完整的资源包，方便大家学习和参考。资源已经验证过可用性，内容组织清晰，推荐给有需要的小伙伴们。如果对您有帮助，请点个赞支持一下！ ✨"},
  };
  // Four files give 4 % 3 = 1, the second row; no files give the first. The same count always
  // picks the same text.
  const auto& row = kCopies[file_count % 3];
  std::string out(row[0]);
  out.append(title).append(row[1]);
  return out;
}

AiContentResult generate_ai_content_with(const AiContentRequest& request, const AiEnv& env) {
  Run run{env, {}};
  // Has to come before the first log call; call_chat adds the cleaned form later.
  run.mask.add(request.api_key);
  const std::string model = request.model.value_or(std::string(kDefaultGeminiModel));
  run.log(fmt::format("开始生成AI文案: title={}, files={}, prompt_len={}, model={}", request.resource_title,
                      request.file_list.size(), request.prompt.size(), model));
  // Tests the trimmed key but passes on the original, which call_chat cleans for itself.
  if (trim_white_space(request.api_key).empty()) return run.failed("API密钥不能为空");
  const std::string prompt = build_prompt(request);
  run.log("构建的完整提示词: " + prompt);

  // Matched as whole names, while the next test goes by prefix: "deepseek-chat" goes to DeepSeek,
  // but a name starting "deepseek-ai/" goes to SiliconFlow.
  if (model == "deepseek-chat" || model == "deepseek-v4-pro" || model == "deepseek-v4-flash") {
    return call_chat(run, deepseek_route(), prompt, request.api_key, model);
  }
  if (starts_with(model, "Qwen/") || starts_with(model, "Pro/") || starts_with(model, "deepseek-ai/")) {
    return call_chat(run, siliconflow_route(), prompt, request.api_key, model);
  }
  // An unknown name doesn't fail: it falls back to the default Gemini model, while a name starting
  // "gemini-" is used unchanged.
  const std::string gemini_model = starts_with(model, "gemini-") ? model : std::string(kDefaultGeminiModel);
  return call_gemini(run, prompt, request.api_key, request, gemini_model);
}

Result<AiContentResult> generate_ai_content(std::string resourceTitle, std::vector<std::string> fileList,
                                            std::string prompt, std::string apiKey,
                                            std::optional<std::string> model) {
  AiContentRequest request{std::move(resourceTitle), std::move(fileList), std::move(prompt), std::move(apiKey),
                           std::move(model)};
  // The temporary AiEnv lives until the call returns, which is as long as Run refers to it.
  // Failures come back inside the AiContentResult, not as the Result's error.
  return generate_ai_content_with(request, AiEnv{});
}

}  // namespace lumdra::publish
