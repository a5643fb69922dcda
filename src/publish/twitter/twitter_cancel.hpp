// `TwitterCancelFlag`: the Twitter publisher's own stop, beside the
// automation flag that every browser wait polls.
#pragma once

namespace lumdra::publish {

// Set only by twitter_cancel_publish, cleared by the publishers at their
// start (before the automation flag); read by the Twitter publisher only.
bool twitter_cancelled();
void reset_twitter_cancel();

// Command (no arguments, null reply, never fails): sets this flag and the
// automation flag, then closes the remembered tab.
void twitter_cancel_publish();

}  // namespace lumdra::publish
