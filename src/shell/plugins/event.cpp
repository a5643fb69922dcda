/*
 * Acknowledges the page's listen and unlisten calls without keeping a table of listeners. The only
 * state is the id counter, so unlisten checks the form of its arguments but cannot tell whether
 * the id was ever given out.
 */
#include "shell/plugins/event.hpp"

#include <atomic>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "shell/plugins/plugin_args.hpp"

namespace lumdra::shell::plugins {

namespace {

class EventPlugin : public Plugin {
 public:
  std::string_view name() const override { return "event"; }

  bool handle(std::string_view command, ipc::Invocation& call) override {
    if (command == "emit" || command == "emit_to") {
      call.responder.reject_text(not_available_text(call.command));
      return true;
    }
    const Json args = call_args(call);
    if (command == "listen") {
      auto event = arg<std::string>(call, args, "event");
      if (!event) {
        call.responder.reject_text(event.error());
      } else {
        // fetch_add returns the value before the increment, so the first id is 1. Being atomic, it
        // gives distinct ids to calls that run on several workers at once.
        answer_json(call.responder, next_id_.fetch_add(1));
      }
      return true;
    }
    if (command == "unlisten") {
      Result<void> checked = ok();
      // eventId is looked at only when event has passed, so with both wrong the answer is the
      // error for event.
      if (auto event = arg<std::string>(call, args, "event"); !event) {
        checked = std::move(event).take_error();
      } else if (auto id = arg<std::uint64_t>(call, args, "eventId"); !id) {
        checked = std::move(id).take_error();
      }
      answer(call.responder, checked);
      return true;
    }
    return false;
  }

 private:
  std::atomic<std::uint64_t> next_id_{1};
};

}  // namespace

PluginPtr event_plugin() { return std::make_unique<EventPlugin>(); }

}  // namespace lumdra::shell::plugins
