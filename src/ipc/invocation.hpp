// One command call from the page, as the shell hands it to the dispatcher.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace lumdra::ipc {

class Mediator;

// Answers one call exactly once. The first answer wins; later ones are
// dropped. A responder destroyed unanswered rejects the call, so a page's
// promise never hangs.
class Responder {
 public:
  // ok: the JSON text resolves the call; otherwise it is the rejection value.
  using Sink = std::function<void(bool ok, std::string json)>;

  Responder() = default;
  explicit Responder(Sink sink);
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) noexcept;
  ~Responder();

  void resolve(std::string json);
  void reject(std::string json);
  // Rejects with `text` as a JSON string.
  void reject_text(const std::string& text);
  bool answered() const;

 private:
  struct State {
    Sink sink;
    std::atomic<bool> answered{false};
  };
  void answer(bool ok, std::string json);
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;
  // The arguments: a JSON object with camelCase keys, as text.
  std::string args_json = "{}";
  // Set when the page sent raw bytes instead of a JSON object.
  bool bytes_payload = false;
  // The calling window's label.
  std::string window = "main";
  // The origin of the calling page, e.g. "lumdra://localhost".
  std::string origin;
  // Whether the calling page is one the program serves itself.
  bool local = true;
  // The application handle; the shell's, never null for a routed call.
  Mediator* app = nullptr;
  Responder responder;
};

}  // namespace lumdra::ipc
