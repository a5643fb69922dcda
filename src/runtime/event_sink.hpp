// Where a module sends its window events: the one thing most long-running
// work needs from the shell. The shell's mediator forwards to the page; tests
// record.
#pragma once

#include <string>

#include "base/json.hpp"

namespace lumdra::runtime {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends `event` with `payload` to the page. Safe from any thread; a failed
  // send is the sink's concern, never the caller's.
  virtual void emit(const std::string& event, const Json& payload) = 0;
};

}  // namespace lumdra::runtime
