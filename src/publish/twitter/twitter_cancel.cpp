/*
 * Keeps the Twitter stop flag in an atomic; a cancel raises it first and only then stops the
 * automation, so it is already set by then.
 */
#include "publish/twitter/twitter_cancel.hpp"

#include <atomic>

#include "browser/automation_control.hpp"

namespace lumdra::publish {

namespace {

std::atomic<bool> g_twitter_cancel{false};

}  // namespace

bool twitter_cancelled() { return g_twitter_cancel.load(); }
void reset_twitter_cancel() { g_twitter_cancel.exchange(false); }

void twitter_cancel_publish() {
  g_twitter_cancel.exchange(true);
  browser::browser_automation_stop();
}

}  // namespace lumdra::publish
