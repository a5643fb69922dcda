// Loopback fakes of the three chat services the AI content command calls
// (DeepSeek, SiliconFlow, Gemini) and a counting HTTP proxy standing in for
// the local one. Each service records what it received and answers its own
// path with the scripted reply (a success reply of the service's shape
// until told otherwise); any other path gets 404.
#pragma once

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
  // (Content-Type application/json).
  void answer(int status, std::string body);
  std::vector<RawRequest> requests() const { return server_.requests(); }
  void stop() { server_.stop(); }

 protected:
  FakeAiService(std::string path_prefix, std::string success_body);

 private:
  ScriptedResponse handle(const RawRequest& request);

  std::string path_prefix_;
  mutable std::mutex mutex_;
  int status_ = 200;
  std::string body_;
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
  std::vector<RawRequest> requests() const { return server_.requests(); }

 private:
  RawHttpServer server_;
};

// "http://127.0.0.1:<port>" where nothing listens.
std::string refused_address();

}  // namespace lumdra::fakes
