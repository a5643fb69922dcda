// Loopback fakes of the three chat services the AI content command calls
// (DeepSeek, SiliconFlow, Gemini) and a counting HTTP proxy standing in for
// the local one. Each service records what it received and answers its own
// path with the scripted reply (a success reply of the service's shape
// until told otherwise); any other path gets 404.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "raw_http_server.hpp"

namespace lumdra::fakes {

class FakeAiService {
 public:
  int port() const { return server_.port(); }
  std::string address() const;  // "http://127.0.0.1:<port>"
  // Every later request on the service's path gets `status` with `body`
  // (Content-Type application/json), sent `delay` after the request came.
  void answer(int status, std::string body, std::chrono::milliseconds delay = {});
  // Every later request on the service's path gets the service's success
  // reply carrying `text`.
  void answer_text(std::string_view text, std::chrono::milliseconds delay = {});
  // Every later request on the service's path is closed without a reply.
  void drop_requests();
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  void stop() { server_.stop(); }

 protected:
  using SuccessBody = std::string (*)(std::string_view text);
  FakeAiService(std::string path_prefix, SuccessBody success_body, std::string_view text);

 private:
  ScriptedResponse handle(const RecordedRequest& request);

  std::string path_prefix_;
  SuccessBody success_body_;
  mutable std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  std::chrono::milliseconds delay_{0};
  bool drop_ = false;
  RawHttpServer server_;
};

// POST /chat/completions, Bearer key.
class FakeDeepSeek : public FakeAiService {
 public:
  static constexpr std::string_view kText = "DeepSeek 写的文案";
  FakeDeepSeek();
};

// POST /v1/chat/completions, Bearer key.
class FakeSiliconFlow : public FakeAiService {
 public:
  static constexpr std::string_view kText = "硅基流动写的文案";
  FakeSiliconFlow();
};

// POST /v1beta/models/<model>:generateContent?key=<key>.
class FakeGemini : public FakeAiService {
 public:
  static constexpr std::string_view kText = "Gemini 写的文案";
  FakeGemini();
};

// An HTTP proxy for plain-http targets: counts the requests that reach it
// and forwards each to the absolute address it names.
class CountingProxy {
 public:
  CountingProxy();
  std::string address() const;  // "http://127.0.0.1:<port>"
  int count() const;
  std::vector<RecordedRequest> requests() const { return server_.requests(); }

 private:
  RawHttpServer server_;
};

// "http://127.0.0.1:<port>" where nothing listens.
std::string refused_address();

// The three services together for tests in other processes (`lumdra-fake
// ai`), with the local proxy role pointing where nothing listens, and a
// control server:
//   GET  /__fake/requests  -> [{"service", "method", "target", "body"}, ...]
//   POST /__fake/answer    {"service": "deepseek"|"siliconflow"|"gemini",
//                           "content": TEXT | "status": N, "body": TEXT,
//                           "delayMs": N, "drop": bool}
class FakeAiServices {
 public:
  FakeAiServices();
  std::string address() const;  // the control server's
  Json endpoints() const;       // {"roles": {...}} for `lumdra-cmd --endpoints`
  void stop();

 private:
  ScriptedResponse control(const RecordedRequest& request);
  FakeAiService* service(std::string_view name);

  FakeDeepSeek deepseek_;
  FakeSiliconFlow siliconflow_;
  FakeGemini gemini_;
  std::string proxy_;
  RawHttpServer control_;
};

}  // namespace lumdra::fakes
