// A sync command's long part, answered off the serial worker.
#pragma once

#include <functional>

#include "base/result.hpp"

namespace lumdra::ipc {

// What a sync body returns when its cost follows its input. The body does
// its ordered part on the serial worker (opening, checking, anything later
// sync calls must see done) and hands back `finish`; the command table runs
// `finish` on the blocking pool and answers the call with its result, so the
// next sync call starts at once. Replies of plain sync calls keep their
// order; such a call answers when its long part ends.
template <class T>
struct LaterReply {
  std::function<Result<T>()> finish;
};

}  // namespace lumdra::ipc
