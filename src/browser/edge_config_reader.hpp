// Reads `EdgeConfig` from the JSON the page sends under `edgeConfig`: an
// object with the keys executable_path, user_data_dir, profile, debug_port,
// window_visible, browser_type (exact snake case; other keys are ignored), or
// the six values as an array in that order.
//
// Rules: the two paths are strings; profile is a string, null or absent
// (none); debug_port an integer 0..65535; window_visible a boolean;
// browser_type "edge" or "chrome" exactly, absent meaning edge (null is
// unreadable). Anything else makes the whole record unreadable, with a
// message naming the key and the value:
//   "missing field `debug_port`"
//   "field `debug_port`: invalid value: integer `70000`, expected u16"
//   "field `browser_type`: unknown variant `Edge`, expected `edge` or `chrome`"
//   "invalid length 5, expected struct EdgeConfig with 6 elements"
//   "invalid type: string \"x\", expected struct EdgeConfig"
#pragma once

#include "base/json.hpp"
#include "base/result.hpp"
#include "browser/browser_config.hpp"

namespace lumdra::browser {

Result<EdgeConfig> read_edge_config(const Json& value);

}  // namespace lumdra::browser
