// A scripted, recording DevTools endpoint on 127.0.0.1: the HTTP target
// interface ("/json", "/json/new?{}", "/json/close/{}") and the page
// WebSocket ("/devtools/page/{id}") on one port, as a browser serves them.
//
// HTTP: a handler per method and path (the target without its query); by
// default the endpoint keeps a target list (one blank page) that "/json/new"
// adds to and "/json/close/" removes from. WebSocket: a script per DevTools
// method decides what goes back (default: {"id": id, "result": {}}); every
// frame received is recorded, frames can be injected and connections closed
// at any time. All on one I/O thread; the methods are safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace lumdra::testing {

class FakeDevtools {
 public:
  struct HttpRequest {
    std::string method;  // "GET", "PUT"
    std::string target;  // path and query as sent
  };
  struct HttpReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
  };
  using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

  // What the endpoint does with one command frame.
  struct Action {
    std::vector<std::string> frames;  // sent back in order
    bool close = false;               // then the connection is closed
  };
  using MethodScript = std::function<Action(const Json& command)>;

  // {"id": the command's id, "result": result}.
  static Action reply(const Json& command, Json result = Json::object());
  static Action error(const Json& command, Json error);
  static Action silent() { return {}; }
  static Action close() { return {{}, true}; }

  FakeDevtools();
  ~FakeDevtools();
  FakeDevtools(const FakeDevtools&) = delete;
  FakeDevtools& operator=(const FakeDevtools&) = delete;

  std::uint16_t port() const;
  // ws://127.0.0.1:{port}/devtools/page/{id}
  std::string ws_url(const std::string& id = "PAGE1") const;

  // Replaces the handler of (method, path); path "/json/new" also matches
  // "/json/new?…", and "/json/close/" every id after it.
  void on_http(const std::string& method, const std::string& path, HttpHandler handler);
  // The default target list (what GET /json answers).
  void set_targets(Json targets);
  Json targets() const;
  // One page entry as a browser lists it.
  Json page_entry(const std::string& id, const std::string& url, const std::string& type = "page") const;
  std::vector<HttpRequest> http_requests() const;

  // Replaces the script of one DevTools method.
  void on_method(const std::string& method, MethodScript script);
  // Every command frame received, parsed, in arrival order.
  std::vector<Json> frames() const;
  // The frames without the domain enables of a connect.
  std::vector<Json> frames_after_enables() const;
  // Waits (bounded) until `count` frames have arrived.
  bool wait_for_frames(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Sends a text frame on every open page connection.
  void inject(const std::string& text);
  // Closes every open page connection.
  void close_connections();
  // Connections accepted so far.
  int connections() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace lumdra::testing
