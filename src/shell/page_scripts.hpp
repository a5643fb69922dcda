// The scripts the shell injects into window "main" at document start, top
// frame only: the bridge first, then the plugins' page scripts in plugin
// order. Each is a strict-mode IIFE ending in ";" (so they can be joined with
// newlines), throws nothing at top level and evaluates no text as code.
// The texts are static; the views stay valid for the whole run.
#pragma once

#include <string>
#include <string_view>

namespace lumdra::shell {

// Where a call goes: a POST to this path of the pages' own origin, with the
// window's call token in this header, answered with the reply as the body.
inline constexpr std::string_view kCallPath = "/__lumdra/invoke";
inline constexpr std::string_view kCallTokenHeader = "X-Lumdra-Call";
// Stands for the window's call token in the injected scripts' text.
inline constexpr std::string_view kCallTokenMark = "__LUMDRA_CALL_TOKEN__";

// The injected scripts' text with the token written over every mark (the
// bridge's, and a plugin page script's that posts calls of its own).
std::string with_call_token(std::string scripts, std::string_view token);

// Defines the frozen, non-writable window.__LUMDRA_IPC__:
//   invoke(cmd, args = {}) posts JSON {cmd, args} to the call path with the
//     call token and settles by the {"ok", "value"} reply text;
//   listen(event, handler) -> id, unlisten(event, id): page-local listeners,
//     called with {event, payload, id} in registration order;
//   __emit(event, payload): what native evaluates to deliver an event.
std::string_view bridge_script();

// Hands new-window link clicks (target "_blank", or Ctrl/Shift held) with an
// http, https, mailto or tel address to plugin:opener|open_url, unless a
// handler of the page prevented the click's default.
std::string_view opener_page_script();

// Turns window.alert into plugin:dialog|message (not awaited) and
// window.confirm into plugin:dialog|confirm, which returns a promise.
std::string_view dialog_page_script();

}  // namespace lumdra::shell
