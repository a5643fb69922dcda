/*
 * Works out which allocator and JavaScript tier variables still need a value by reading the
 * environment through a lookup, then writes just those into the process.
 */
#include "shell/gtk/web_process_env.hpp"

#include <cstdlib>

namespace lumdra::shell::gtk {

namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr const char* kMmapThreshold = "glibc.malloc.mmap_threshold";
constexpr const char* kMmapThresholdBytes = "131072";

// JavaScriptCore reads its options from JSC_<name>; the defaults are 500
// for the baseline tier and 1000 for the optimizing one.
struct Threshold {
  const char* name;
  const char* value;
};
constexpr Threshold kTierThresholds[] = {{"JSC_thresholdForJITAfterWarmUp", "2000"},
                                         {"JSC_thresholdForOptimizeAfterWarmUp", "100000"},
                                         {"JSC_thresholdForOptimizeAfterLongWarmUp", "100000"}};

}  // namespace

std::vector<EnvSetting> web_process_env(const platform::EnvLookup& env) {
  std::vector<EnvSetting> out;
  const std::string threshold = std::string(kMmapThreshold) + "=" + kMmapThresholdBytes;
  const auto tunables = env(kTunables);
  // Unset or empty takes the threshold alone. Other tunables are kept: a=1 becomes
  // a=1:glibc.malloc.mmap_threshold=131072, as glibc parts entries with colons.
  if (!tunables || tunables->empty()) {
    out.push_back({kTunables, threshold});
  } else if (tunables->find(kMmapThreshold) == std::string::npos) {
    out.push_back({kTunables, *tunables + ":" + threshold});
  }
  for (const auto& [name, value] : kTierThresholds) {
    // A variable that is present, even with an empty value, is left as it is.
    if (!env(name)) out.push_back({name, value});
  }
  return out;
}

void prepare_web_process_env() {
  // The overwrite flag must be 1, or an extended GLIBC_TUNABLES would keep its old value.
  for (const auto& setting : web_process_env(platform::process_env())) {
    ::setenv(setting.name.c_str(), setting.value.c_str(), 1);
  }
}

}  // namespace lumdra::shell::gtk
