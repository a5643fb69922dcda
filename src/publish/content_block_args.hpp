// How the dispatcher reads a ContentBlockData argument. Include only from
// the dispatcher's translation units (it pulls in the reader).
#pragma once

#include "ipc/command_args.hpp"
#include "publish/publish_frame.hpp"

namespace lumdra::ipc::args {

template <>
struct Codec<publish::ContentBlockData> {
  static Result<publish::ContentBlockData> read(const Json& v);
};

}  // namespace lumdra::ipc::args
