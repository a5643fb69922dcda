/*
 * Checks that search_layout gives each key a slot of its own, which find_slot finds again from the
 * seed, the displacements and the key count. It also checks that the search is repeatable and how
 * it treats empty and repeated key lists. The search works on string views, so the vector of keys
 * must stay alive and unchanged while they are in use.
 */
#include "assets/asset_hash.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace lumdra::assets::asset_hash {
namespace {

// Keys shaped like a built UI's, many of them differing in one byte or in case.
std::vector<std::string> many_keys(std::size_t count) {
  std::vector<std::string> keys;
  // Each round adds three keys, so the list can overshoot and is cut afterwards: for 5 keys, two
  // rounds make 6 and the last is dropped.
  for (std::size_t i = 0; keys.size() < count; ++i) {
    const std::string stem = "/assets/Page" + std::to_string(i) + "-CebGXZdo";
    keys.push_back(stem + ".js");
    keys.push_back(stem + ".css");
    // Differs from the first key of the round only in the case of the "p".
    keys.push_back("/assets/page" + std::to_string(i) + "-CebGXZdo.js");
  }
  keys.resize(count);
  return keys;
}

std::vector<std::string_view> views(const std::vector<std::string>& keys) {
  return std::vector<std::string_view>(keys.begin(), keys.end());
}

TEST(AssetHash, every_key_gets_a_slot_of_its_own_that_lookup_finds) {
  for (std::size_t count : {1u, 2u, 5u, 130u, 2000u}) {
    SCOPED_TRACE(count);
    const std::vector<std::string> keys = many_keys(count);
    const std::optional<Layout> layout = search_layout(views(keys));
    ASSERT_TRUE(layout.has_value());
    ASSERT_EQ(layout->slots.size(), count);
    EXPECT_EQ(layout->displacements.size(), bucket_count(count));
    // A set drops duplicates, so equal sizes mean that no two keys share a slot.
    EXPECT_EQ(std::set<std::uint32_t>(layout->slots.begin(), layout->slots.end()).size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(find_slot(keys[i], layout->seed, layout->displacements, count), layout->slots[i]) << keys[i];
    }
  }
}

TEST(AssetHash, the_same_keys_always_give_the_same_layout) {
  const std::vector<std::string> keys = many_keys(300);
  const Layout a = *search_layout(views(keys));
  const Layout b = *search_layout(views(keys));
  EXPECT_EQ(a.seed, b.seed);
  EXPECT_EQ(a.slots, b.slots);
  ASSERT_EQ(a.displacements.size(), b.displacements.size());
  for (std::size_t i = 0; i < a.displacements.size(); ++i) {
    EXPECT_EQ(a.displacements[i].d1, b.displacements[i].d1);
    EXPECT_EQ(a.displacements[i].d2, b.displacements[i].d2);
  }
}

TEST(AssetHash, empty_and_repeated_key_lists) {
  const std::optional<Layout> empty = search_layout({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->displacements.empty());
  // With no keys there is no displacement to index, so a lookup must answer nothing.
  EXPECT_EQ(find_slot("/index.html", empty->seed, empty->displacements, 0), std::nullopt);

  // Equal keys hash alike under any seed, so no layout can separate the first and third.
  const std::vector<std::string_view> repeated = {"/a.js", "/b.js", "/a.js"};
  EXPECT_EQ(search_layout(repeated), std::nullopt);
}

}  // namespace
}  // namespace lumdra::assets::asset_hash
