/*
 * Checks that the token from insert decides whose entry a removal clears. Inserting under a taken
 * id replaces the value and hands the old one back, so a late removal with the old token must
 * leave the successor alone. The last test drives the same rules through the scoped
 * CancelRegistration, which inserts when constructed and removes when destroyed.
 */
#include "runtime/cancel_registry.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumdra::runtime {
namespace {

TEST(CancelRegistry, a_replaced_entry_is_handed_back_and_its_end_leaves_the_successor) {
  CancelRegistry<int> registry;
  const auto first = registry.insert("job", 1);
  EXPECT_FALSE(first.replaced.has_value());
  const auto second = registry.insert("job", 2);
  EXPECT_EQ(second.replaced, 1);
  EXPECT_NE(first.token, second.token);

  registry.remove("job", first.token);  // the first run ends: not its entry any more
  EXPECT_EQ(registry.find("job"), 2);
  registry.remove("job", second.token);
  EXPECT_FALSE(registry.contains("job"));
  EXPECT_EQ(registry.size(), 0u);
}

TEST(CancelRegistry, take_removes_what_it_hands_back) {
  CancelRegistry<std::string> registry;
  registry.insert("a", "signal a");
  registry.insert("b", "signal b");
  EXPECT_EQ(registry.take("a"), "signal a");
  EXPECT_EQ(registry.take("a"), std::nullopt);
  EXPECT_EQ(registry.find("zzz"), std::nullopt);
  EXPECT_EQ(registry.size(), 1u);
}

TEST(CancelRegistration, holds_its_entry_while_it_lives_and_without_an_id_holds_none) {
  CancelRegistry<int> registry;
  const std::string id = "download-1";
  {
    CancelRegistration<int> outer(registry, &id, 1);
    EXPECT_EQ(registry.find(id), 1);
    {
      // Inner takes over the id, so its end empties the entry; outer's later removal then finds
      // nothing of its own and must change nothing.
      CancelRegistration<int> inner(registry, &id, 2);
      EXPECT_EQ(inner.replaced(), 1);
    }
    // The newer one ended and removed its own entry; the older one's is gone too.
    EXPECT_FALSE(registry.contains(id));
  }
  EXPECT_EQ(registry.size(), 0u);
  { CancelRegistration<int> none(registry, nullptr, 3); }
  EXPECT_EQ(registry.size(), 0u);
}

}  // namespace
}  // namespace lumdra::runtime
