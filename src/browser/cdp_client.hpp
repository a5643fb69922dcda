// `CdpClient`: one WebSocket connection to one page's DevTools target.
// Commands go out as text frames {"id","method","params"} (keys sorted);
// each caller waits for the reply with its id. A reader and a writer run on
// the client's own I/O thread; callers never touch the socket.
//
// Every wait polls `AutomationCancelFlag` once per slice (200 ms), so a stop
// ends every waiting command within a slice. A reply for an id nobody waits
// for is dropped with a warning; when the socket closes, every pending and
// later command fails at once instead of waiting out its deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.hpp"

#include "browser/automation_clock.hpp"
#include "browser/cdp_error.hpp"

namespace lumdra::browser {

struct CdpOptions {
  Millis connect_timeout{10'000};  // the whole TCP connect and handshake
  Millis reply_deadline{10'000};   // per command, from the send
  Millis poll_slice{200};          // cancel checks while waiting
  Millis settle{500};              // after the handshake, before the domain enables
  // Frames up to this size are read (screenshot replies run to megabytes).
  std::size_t max_message_bytes = 256u * 1024 * 1024;
  Clock* clock = &system_clock();
  LogSink log = console_log();
};

class CdpClient {
 public:
  struct State;
  explicit CdpClient(std::shared_ptr<State> state);
  // Closes the connection and ends the I/O thread.
  ~CdpClient();
  CdpClient(const CdpClient&) = delete;
  CdpClient& operator=(const CdpClient&) = delete;

  // Sends one command and waits for its reply: the whole reply object (with
  // its "id"). Fails with ProtocolError "已取消" (cancel flag), "发送命令失败:
  // channel closed" (connection gone), "CDP 错误: {}" (the reply's "error"
  // member as JSON); Timeout "等待响应超时: {method}"; InvalidResponse
  // "响应通道已关闭" (the connection closed while waiting).
  CdpResult<Json> send_command(std::string_view method, Json params);
  // The same with empty params ({}).
  CdpResult<Json> send_command(std::string_view method);

  Clock& clock() const;
  void log(const std::string& line) const;
  // Whether the reader has ended (the browser closed the socket).
  bool closed() const;

 private:
  std::shared_ptr<State> state_;
};

// Connects to a page's webSocketDebuggerUrl ("ws://host:port/path"), starts
// the reader and writer, pauses `settle`, then enables Runtime, Page and DOM
// (ids 1 to 3; their failures are ignored). Fails with ConnectionFailed
// "无效的 WebSocket URL: {}" / "WebSocket 连接失败: {}", Timeout
// "WebSocket 连接超时（10秒）", or ProtocolError "已取消" at a stop.
CdpResult<std::shared_ptr<CdpClient>> cdp_connect(const std::string& ws_url, CdpOptions options = {});

// The free-function forms of CdpClient::send_command.
CdpResult<Json> cdp_send_command(CdpClient& client, std::string_view method, Json params);
CdpResult<Json> cdp_send_command(CdpClient& client, std::string_view method);

}  // namespace lumdra::browser
