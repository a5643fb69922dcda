// How the dispatcher reads the `request` argument of http_request. Include
// only from the dispatcher's translation units (it pulls in the reader).
#pragma once

#include "ipc/command_args.hpp"
#include "http/http_backend.hpp"

namespace lumdra::ipc::args {

template <>
struct Codec<http::HttpRequest> {
  static Result<http::HttpRequest> read(const Json& v);
};

}  // namespace lumdra::ipc::args
