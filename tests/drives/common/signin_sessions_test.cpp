/*
 * Tests the store that holds sign-in sessions between calls, along with the ids and the clock
 * reading they use. Time is passed in by the caller, so ages are tested without waiting. Old
 * sessions are removed when a new one is kept, not when one is looked up.
 */
#include "drives/common/signin_sessions.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <stdexcept>

namespace lumdra::drives {
namespace {

struct Record {
  std::string value;
  std::uint64_t created_at = 0;
};

TEST(SessionStore, AStartRemovesSessionsOfSixHundredSecondsOrMore) {
  const struct {
    std::int64_t age;  // seconds between the old session's creation and the next keep
    bool kept;
  } cases[] = {{0, true}, {599, true}, {600, false}, {601, false}, {-30, true}};
  for (const auto& c : cases) {
    SessionStore<Record> store;
    const std::uint64_t created = 10'000;
    store.keep("old", Record{"o", created}, created);
    const std::uint64_t now = static_cast<std::uint64_t>(static_cast<std::int64_t>(created) + c.age);
    store.keep("new", Record{"n", now}, now);
    EXPECT_EQ(store.find("old").found == SessionStore<Record>::Found::yes, c.kept) << "age " << c.age;
    EXPECT_EQ(store.find("new").session->value, "n");
  }
}

TEST(SessionStore, ALookupNeitherRemovesNorAges) {
  SessionStore<Record> store;
  store.keep("a", Record{"v", 5}, 5);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(store.find("a").session->value, "v");
  EXPECT_EQ(store.find("b").found, SessionStore<Record>::Found::no);
}

// A record whose copy fails on demand, to break the store under its lock.
struct Fragile {
  static inline bool fail_copies = false;
  std::uint64_t created_at = 0;
  Fragile() = default;
  Fragile(const Fragile& other) : created_at(other.created_at) {
    if (fail_copies) throw std::runtime_error("copy failed");
  }
  Fragile(Fragile&&) = default;
  Fragile& operator=(const Fragile&) = default;
  Fragile& operator=(Fragile&&) = default;
};

TEST(SessionStore, AFailureUnderTheLockLeavesTheStoreUnusableForGood) {
  SessionStore<Fragile> store;
  store.keep("a", Fragile{}, 1);
  // Set only after the record is stored, so the first failing copy is the one made by find.
  Fragile::fail_copies = true;
  EXPECT_EQ(store.find("a").found, SessionStore<Fragile>::Found::unusable);
  Fragile::fail_copies = false;
  // Copies work again, but the store stays unusable.
  EXPECT_EQ(store.find("a").found, SessionStore<Fragile>::Found::unusable);
  store.keep("b", Fragile{}, 2);  // keeps nothing, fails nothing
  EXPECT_EQ(store.find("b").found, SessionStore<Fragile>::Found::unusable);
}

TEST(SessionIds, AreRandomVersionFourUuids) {
  const std::regex canonical("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // The same layout without dashes, 12 + 1 + 3 + 1 + 15 = 32 digits, with the version digit 4 and
  // the variant digit in their places.
  const std::regex hex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = random_uuid();
    EXPECT_TRUE(std::regex_match(id, canonical)) << id;
    EXPECT_TRUE(std::regex_match(random_uuid_hex(), hex));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(SessionClock, SecondsBeforeNineteenSeventyReadAsZero) {
  // A negative time must not wrap round when turned into an unsigned count. Later times drop their
  // milliseconds, so 999 ms do not round up.
  EXPECT_EQ(unix_seconds(-5000), 0u);
  EXPECT_EQ(unix_seconds(1'700'000'000'999), 1'700'000'000u);
}

}  // namespace
}  // namespace lumdra::drives
