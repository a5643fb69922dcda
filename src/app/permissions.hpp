// The plugins' permission catalogs and the resolved grant of window "main"
// in the application context. Empty for now; the permission module fills it.
#pragma once

namespace lumdra::app {

struct Permissions {};

}  // namespace lumdra::app
