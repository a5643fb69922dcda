/*
 * Passes a call's outcome to its sink at most once. Resolving and rejecting both end in answer,
 * where an atomic flag admits the first caller. Destroying or overwriting an unanswered responder
 * rejects through the same path.
 */
#include "ipc/invocation.hpp"

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace lumdra::ipc {

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

// The source is left with a null state_, so its destructor sends nothing.
Responder::Responder(Responder&&) noexcept = default;
Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (state_ && !state_->answered) answer(false, Json("command ended without an answer").dump());
    state_ = std::move(other.state_);
  }
  return *this;
}

Responder::~Responder() {
  if (state_ && !state_->answered) {
    try {
      answer(false, Json("command ended without an answer").dump());
    } catch (...) {
      // A sink that throws while the call unwinds has nobody left to tell.
    }
  }
}

void Responder::resolve(std::string json) { answer(true, std::move(json)); }
void Responder::reject(std::string json) { answer(false, std::move(json)); }

void Responder::reject_text(const std::string& text) {
  answer(false, Json(text).dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool Responder::answered() const { return !state_ || state_->answered; }

void Responder::answer(bool ok, std::string json) {
  // exchange returns the old flag, so of two racing threads one sees false and reaches the sink.
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->sink) state_->sink(ok, std::move(json));
}

}  // namespace lumdra::ipc
