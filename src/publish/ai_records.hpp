// The records exchanged with the three chat services: the request bodies
// written for DeepSeek, SiliconFlow and Gemini, and a strict reader of their
// 2xx replies.
//
// Reading rules, the same for every record: an object's unknown members are
// skipped; a listed member missing fails with "missing field `k`", one given
// twice with "duplicate field `k`"; an optional member missing or null is
// absent; a required null or any mistyped member fails with
// "invalid type: <found>, expected <what>" (a record is expected as
// "struct <Name>"). A record may also be an array of its members in
// declaration order, all present: a short one fails with
// "invalid length N, expected struct <Name> with K element(s)". Nothing is
// ever half-filled: the first fault fails the whole reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace lumdra::publish {

// DeepSeek and SiliconFlow share one chat-completion shape.
struct ChatMessage {
  std::string role;
  std::string content;
};
struct ChatChoice {
  ChatMessage message;
};
struct ChatError {
  std::string message;
};
struct ChatResponse {
  std::vector<ChatChoice> choices;
  std::optional<ChatError> error;
};

struct GeminiPart {
  std::string text;
};
struct GeminiContent {
  std::vector<GeminiPart> parts;
};
struct GeminiCandidate {
  GeminiContent content;
  std::optional<std::string> finish_reason;
};
struct GeminiError {
  std::string message;
  std::optional<std::int32_t> code;
};
struct GeminiResponse {
  std::optional<std::vector<GeminiCandidate>> candidates;
  std::optional<GeminiError> error;
};

// Which chat service's record names the reader uses in its errors.
enum class ChatService { deepseek, siliconflow };

// {"model":…,"messages":[{"role":"user","content":prompt}],"stream":false}
std::string chat_request_body(std::string_view model, std::string_view prompt);
// {"contents":[{"parts":[{"text":prompt}]}]}
std::string gemini_request_body(std::string_view prompt);

Result<ChatResponse> read_chat_response(std::string_view body, ChatService service);
Result<GeminiResponse> read_gemini_response(std::string_view body);

}  // namespace lumdra::publish
