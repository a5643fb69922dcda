/*
 * Feeds web_process_env made-up environments through a lookup callback, so the real process
 * environment plays no part. The first two tests compare the value a variable ends up with once
 * the returned settings are laid over the user's own. The last one looks at the returned list
 * itself, which must be empty when nothing is left to add.
 */
#include "shell/gtk/web_process_env.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace lumdra::shell::gtk {
namespace {

std::optional<std::string> value_after(const std::map<std::string, std::string>& user, const std::string& name) {
  const platform::EnvLookup env = [&](const char* key) -> std::optional<std::string> {
    // A variable set to an empty string is found and returned as "", distinct from nullopt for an
    // unset one.
    auto it = user.find(key);
    if (it == user.end()) return std::nullopt;
    return it->second;
  };
  // A returned setting wins over the user's value, which is the fallback below; nullopt means
  // neither side has the name.
  for (const auto& setting : web_process_env(env)) {
    if (setting.name == name) return setting.value;
  }
  auto it = user.find(name);
  if (it == user.end()) return std::nullopt;
  return it->second;
}

TEST(WebProcessEnv, adds_the_allocator_threshold_and_keeps_what_the_user_set) {
  struct Case {
    std::map<std::string, std::string> user;
    std::string tunables;
  };
  // An empty value gets no leading colon, other tunables stay in front of the added one, and a
  // user's own threshold of 65536 is not replaced by 131072.
  const Case cases[] = {
      {{}, "glibc.malloc.mmap_threshold=131072"},
      {{{"GLIBC_TUNABLES", ""}}, "glibc.malloc.mmap_threshold=131072"},
      {{{"GLIBC_TUNABLES", "glibc.malloc.arena_max=2"}}, "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=131072"},
      {{{"GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=65536"}}, "glibc.malloc.mmap_threshold=65536"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_after(c.user, "GLIBC_TUNABLES"), c.tunables);
  }
}

TEST(WebProcessEnv, delays_the_compiling_tiers_unless_the_user_chose_a_threshold) {
  EXPECT_EQ(value_after({}, "JSC_thresholdForJITAfterWarmUp"), "2000");
  EXPECT_EQ(value_after({}, "JSC_thresholdForOptimizeAfterWarmUp"), "100000");
  EXPECT_EQ(value_after({}, "JSC_thresholdForOptimizeAfterLongWarmUp"), "100000");
  // Each threshold is decided by itself: setting this one to 500 leaves the LongWarmUp one at its
  // added 100000.
  const std::map<std::string, std::string> user{{"JSC_thresholdForOptimizeAfterWarmUp", "500"}};
  EXPECT_EQ(value_after(user, "JSC_thresholdForOptimizeAfterWarmUp"), "500");
  EXPECT_EQ(value_after(user, "JSC_thresholdForOptimizeAfterLongWarmUp"), "100000");
}

TEST(WebProcessEnv, asks_for_nothing_once_everything_is_set) {
  const std::map<std::string, std::string> user{{"GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=131072"},
                                                {"JSC_thresholdForJITAfterWarmUp", "2000"},
                                                {"JSC_thresholdForOptimizeAfterWarmUp", "100000"},
                                                {"JSC_thresholdForOptimizeAfterLongWarmUp", "100000"}};
  const platform::EnvLookup env = [&](const char* key) -> std::optional<std::string> {
    auto it = user.find(key);
    return it == user.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  EXPECT_TRUE(web_process_env(env).empty());
}

}  // namespace
}  // namespace lumdra::shell::gtk
