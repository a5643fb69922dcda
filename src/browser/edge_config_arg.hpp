// `EdgeConfig` as a command argument: a body parameter of type
// std::optional<browser::EdgeConfig> reads `edgeConfig` (absent or null:
// none), and an unreadable record rejects the call as an argument error
// ("invalid args `edgeConfig` for command `…`: missing field `debug_port`").
// Include only from the dispatcher's translation units (it pulls in the
// argument reader).
#pragma once

#include "browser/edge_config_reader.hpp"
#include "ipc/command_args.hpp"

namespace lumdra::ipc::args {

template <>
struct Codec<browser::EdgeConfig> {
  static Result<browser::EdgeConfig> read(const Json& v) { return browser::read_edge_config(v); }
};

}  // namespace lumdra::ipc::args
