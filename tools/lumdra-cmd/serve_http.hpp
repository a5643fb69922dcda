// `lumdra-cmd --serve-http ADDRESS:PORT`: serves the embedded web UI through
// the asset resolver and carries the page's command calls and events over
// the same origin, so the built UI runs in a browser against the real core.
//
//   GET  /__lumdra/events?token=T   Server-Sent Events, one
//                                   `data: {"event", "payload"}` per event
//   POST /__lumdra/invoke           {cmd, args} with header X-Lumdra-Token: T
//                                   → {"ok", "value"}
//   GET  anything else              the embedded store, policy header included;
//                                   403 for a page asked with an endpoints
//                                   override (?lumdraEndpoints=) unless the
//                                   host was started with an endpoints file
//
// Binds loopback only and answers only requests whose Host header names the
// bound port. A connection must send a whole request head within a few
// seconds, and only so many may wait for one (connection_gate.hpp). A
// call's token is checked from its headers before any of its
// body is read; bodies above max_body are refused (413) unread, and one that
// does not arrive within body_deadline is dropped. Connections stay open
// across requests, with TCP_NODELAY. At start it prints one line on stdout,
// {"url":"http://127.0.0.1:PORT/","token":"<64 hex>"}, and nothing more
// there (the core's diagnostic lines go to stderr), then serves until
// stdin reaches its end or SIGINT/SIGTERM arrives.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace lumdra::cmd {

struct ServeHttpOptions {
  // A comment line goes to every idle event stream this often.
  std::chrono::milliseconds heartbeat{15'000};
  // At shutdown, how long the commands still running may take to finish
  // before the process ends without them.
  std::chrono::milliseconds drain{10'000};
  // The largest call body taken; byte-array arguments of several megabytes
  // are about four times their size as JSON text.
  std::size_t max_body = 256u << 20;
  // A call body must arrive within this time, however it trickles in.
  std::chrono::milliseconds body_deadline{30'000};
  // Whether the host was started with an endpoints file: only then does it
  // serve a page whose query carries an endpoints override.
  bool page_endpoints = false;
  // The folder every folder dialog answers with (--pick-folder), so a test
  // picks it as a user would: the dialog plugin admits it to the fs scope.
  // Empty: no dialogs, as without a window.
  std::string picked_folder;
};

// `address` is "127.x.y.z:PORT" or "[::1]:PORT"; port 0 picks a free one.
// Returns the exit status: 0 after a clean shutdown, 2 for an address that
// is not loopback or not understood, 1 when the server cannot start.
int run_serve_http(std::string_view address, const ServeHttpOptions& options = {});

}  // namespace lumdra::cmd
