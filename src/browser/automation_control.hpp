// Automation control: the process-wide cancel flag that every automation
// wait polls, the stop commands of the page, and the "twitter-log" event of
// the publishers' progress lines.
#pragma once

#include <chrono>
#include <string>

#include "browser/cdp_error.hpp"
#include "runtime/event_sink.hpp"

namespace lumdra::browser {

// `AutomationCancelFlag`: set by the stop commands, cleared by every
// browser-driven command at its start.
bool automation_cancelled();
void request_automation_cancel();
void reset_automation_cancel();

// ProtocolError "已取消" while the automation flag is set.
CdpResult<void> check_automation_cancel();

// Commands (no arguments, null reply, never fail).
// Sets the automation flag only.
void browser_automation_cancel();
// Sets the automation flag, then closes the remembered tab.
void browser_automation_stop();

// With a sink: the event "twitter-log" {level, message, timestamp (UTC,
// RFC 3339 with +00:00)}. Without: the line "[level] message" on standard
// error.
void emit_automation_log(runtime::EventSink* sink, const std::string& level, const std::string& message);

// RFC 3339 in UTC with "+00:00" and 0, 3, 6 or 9 fraction digits as needed.
std::string rfc3339_utc(std::chrono::system_clock::time_point when);

}  // namespace lumdra::browser
