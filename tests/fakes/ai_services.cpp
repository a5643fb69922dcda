/*
 * Serves scripted AI chat replies on loopback ports. A request under a service's own path prefix
 * is answered from the current status, body, delay and drop flag, which tests may change under the
 * service's mutex while its server is running. The grouped form adds a control server that turns
 * JSON orders into the same calls, so another process can script the services and read what they
 * received. The proxy holds no script: it repeats each request through the HTTP client and passes
 * back the outcome.
 */
#include "ai_services.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "http/curl_client.hpp"
#include "fakes/served_fakes.hpp"

namespace lumdra::fakes {

namespace {

// The text is set through the JSON library and not spliced into the template, so quotes and line
// breaks in it come out escaped.
std::string chat_success(std::string_view text) {
  Json j = Json::parse(R"({"id":"chatcmpl-1","object":"chat.completion","created":1700000000,"model":"m",
    "choices":[{"index":0,"message":{"role":"assistant","content":""},"finish_reason":"stop"}],
    "usage":{"prompt_tokens":10,"completion_tokens":20,"total_tokens":30}})");
  j["choices"][0]["message"]["content"] = std::string(text);
  return j.dump();
}

std::string gemini_success(std::string_view text) {
  Json j = Json::parse(R"({"candidates":[{"content":{"parts":[{"text":""}],"role":"model"},"finishReason":"STOP",
    "safetyRatings":[]}],"usageMetadata":{"promptTokenCount":5},"modelVersion":"gemini-2.5-flash"})");
  j["candidates"][0]["content"]["parts"][0]["text"] = std::string(text);
  return j.dump();
}

}  // namespace

// The handler uses this object's members, so server_ is declared last in the class: the prefix,
// mutex and reply exist before it starts and are destroyed after it.
FakeAiService::FakeAiService(std::string path_prefix, SuccessBody success_body, std::string_view text)
    : path_prefix_(std::move(path_prefix)),
      success_body_(success_body),
      body_(success_body(text)),
      server_([this](const RecordedRequest& r) { return handle(r); }) {}

std::string FakeAiService::address() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

// All four fields change under one lock, so a request sees either the old reply or the new one
// whole. Clearing drop_ is what ends an earlier drop_requests().
void FakeAiService::answer(int status, std::string body, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  status_ = status;
  body_ = std::move(body);
  delay_ = delay;
  drop_ = false;
}

// Must not take mutex_ itself: answer() locks it, and std::mutex is not recursive.
void FakeAiService::answer_text(std::string_view text, std::chrono::milliseconds delay) {
  answer(200, success_body_(text), delay);
}

void FakeAiService::drop_requests() {
  std::lock_guard lock(mutex_);
  drop_ = true;
}

ScriptedResponse FakeAiService::handle(const RecordedRequest& request) {
  // rfind with position 0 tests for a prefix, not the whole target. With the prefix
  // "/v1beta/models/", the target "/v1beta/models/m:generateContent?key=k" matches, whatever the
  // model or query.
  if (request.method != "POST" || request.target.rfind(path_prefix_, 0) != 0) {
    return respond(404, {{"Content-Type", "text/plain"}}, "not found");
  }
  std::lock_guard lock(mutex_);
  if (drop_) return ScriptedResponse{};  // a bare line break, then the connection closes: no reply
  ScriptedResponse response = respond(status_, {{"Content-Type", "application/json"}}, body_);
  // The wait is handed to the server with the response instead of being slept here, where it would
  // hold mutex_ and block the next answer() call.
  response.delay_before_head = delay_;
  return response;
}

FakeDeepSeek::FakeDeepSeek() : FakeAiService("/chat/completions", chat_success, kText) {}
FakeSiliconFlow::FakeSiliconFlow() : FakeAiService("/v1/chat/completions", chat_success, kText) {}
FakeGemini::FakeGemini() : FakeAiService("/v1beta/models/", gemini_success, kText) {}

CountingProxy::CountingProxy()
    : server_([](const RecordedRequest& request) {
        http::Request forward;
        forward.method = request.method;
        forward.url = request.target;  // absolute form
        // Host and Content-Length are left for the client to work out from the URL and body, and
        // Proxy-Connection concerns only the hop to this proxy.
        for (const auto& [name, value] : request.headers) {
          if (ascii::iequals(name, "Host") || ascii::iequals(name, "Proxy-Connection") ||
              ascii::iequals(name, "Content-Length")) {
            continue;
          }
          forward.headers.push_back({name, value});
        }
        if (!request.body.empty() || request.method == "POST") forward.body = request.body;
        // A redirect followed here would be a request that count() never sees.
        forward.max_redirects = 0;
        const auto outcome = http::perform(forward);
        if (!outcome.ok()) return respond(502, {{"Content-Type", "text/plain"}}, "proxy: " + outcome.failure.message);
        // Of the response headers only Content-Type is passed on, as text/plain when the target
        // sent none.
        const std::string* type = http::find_header(outcome.response->headers, "Content-Type");
        return respond(outcome.response->status, {{"Content-Type", type ? *type : "text/plain"}},
                       outcome.response->body);
      }) {}

std::string CountingProxy::address() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
// The refused address is chosen once, so every endpoints() call names the same one.
FakeAiServices::FakeAiServices()
    : proxy_(refused_address()), control_([this](const RecordedRequest& r) { return control(r); }) {}

std::string FakeAiServices::address() const { return "http://127.0.0.1:" + std::to_string(control_.port()); }

Json FakeAiServices::endpoints() const {
  return {{"roles",
           {{"deepseek_api", deepseek_.address()},
            {"siliconflow_api", siliconflow_.address()},
            {"gemini_api", gemini_.address()},
            {"ai_local_proxy", proxy_}}}};
}

// The control server stops first, so no new order comes in for a service that has already stopped.
void FakeAiServices::stop() {
  control_.stop();
  deepseek_.stop();
  siliconflow_.stop();
  gemini_.stop();
}

FakeAiService* FakeAiServices::service(std::string_view name) {
  if (name == "deepseek") return &deepseek_;
  if (name == "siliconflow") return &siliconflow_;
  if (name == "gemini") return &gemini_;
  return nullptr;
}

ScriptedResponse FakeAiServices::control(const RecordedRequest& request) {
  const auto json = [](int status, const Json& value) {
    return respond(status, {{"Content-Type", "application/json"}}, value.dump());
  };
  if (request.method == "GET" && request.target == "/__fake/requests") {
    Json list = Json::array();
    // Requests are grouped by service in this fixed order, so the list does not show which service
    // was called first. The names must be ones service() knows, since its result is used
    // unchecked.
    for (const char* name : {"deepseek", "siliconflow", "gemini"}) {
      for (const auto& seen : service(name)->requests()) {
        list.push_back({{"service", name}, {"method", seen.method}, {"target", seen.target}, {"body", seen.body}});
      }
    }
    return json(200, list);
  }
  if (request.method == "POST" && request.target == "/__fake/answer") {
    // With exceptions turned off, malformed JSON yields a discarded value that is not an object,
    // so it ends in the same 400 as an unknown service.
    const Json order = Json::parse(request.body, nullptr, false);
    FakeAiService* target = order.is_object() ? service(order.value("service", "")) : nullptr;
    if (target == nullptr) return json(400, {{"error", "unknown service"}});
    const std::chrono::milliseconds delay{order.value("delayMs", 0)};
    // A true "drop" wins over "content", and "content" over "status" and "body". For example,
    // {"service":"gemini","status":429,"delayMs":200} gives 429 with an empty body after 200 ms.
    if (order.value("drop", false)) {
      target->drop_requests();
    } else if (order.contains("content")) {
      target->answer_text(order.value("content", ""), delay);
    } else {
      target->answer(order.value("status", 200), order.value("body", ""), delay);
    }
    return json(200, {{"ok", true}});
  }
  return respond(404, {{"Content-Type", "text/plain"}}, "not found");
}

// Counts what the server recorded, so requests that ended in a 502 are included.
int CountingProxy::count() const { return static_cast<int>(server_.requests().size()); }

std::string refused_address() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // The bind asked for port 0, so the kernel picked one; this call writes its number back into
  // addr.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // bound but never listening: connections to it are refused
  // The port is in network byte order: without ntohs, 40000 (0x9C40) would read as 16540 (0x409C)
  // on a little-endian machine.
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

namespace {

// What `lumdra-fake ai` starts.
const bool ai_served =
    register_served_fake({"ai", TlsUse::never, [](const TlsFiles*) { return serve_fake(std::make_shared<FakeAiServices>()); }});

}  // namespace

}  // namespace lumdra::fakes
