// Perfect hashing of asset keys, shared by the asset packer (which searches
// the parameters at build time) and the asset store (which looks keys up).
//
// Hash and displace: one pass over the key bytes (64-bit FNV-1a with the
// seed folded into the offset basis, then a 64-bit finaliser) yields a
// bucket and two values f1, f2. Each bucket has a displacement (d1, d2) and
// the key's slot is (d2 + f1 * d1 + f2) mod n in 32-bit wrapping arithmetic,
// for n keys in n slots. A lookup is one hash, one displacement, one slot.
//
// Header-only and standard library only: the packer compiles it on its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lumdra::assets::asset_hash {

struct KeyHash {
  std::uint32_t bucket = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

// Keys per bucket, on average.
inline constexpr std::size_t kBucketSize = 4;

constexpr std::size_t bucket_count(std::size_t key_count) noexcept {
  return (key_count + kBucketSize - 1) / kBucketSize;
}

constexpr std::uint64_t mix64(std::uint64_t x) noexcept {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// The key's bytes as they are: no terminator, no length prefix.
constexpr KeyHash hash_key(std::string_view key, std::uint64_t seed) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix64(seed);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  const std::uint64_t a = mix64(h);
  const std::uint64_t b = mix64(a + 0x9e3779b97f4a7c15ULL);
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a),
          static_cast<std::uint32_t>(b >> 32)};
}

constexpr std::uint32_t slot_of(const KeyHash& h, Displacement d, std::uint32_t slot_count) noexcept {
  return static_cast<std::uint32_t>(d.d2 + h.f1 * d.d1 + h.f2) % slot_count;
}

// The slot where `key` would be; nothing for an empty map or displacements
// that do not fit the slot count.
constexpr std::optional<std::uint32_t> find_slot(std::string_view key, std::uint64_t seed,
                                                 std::span<const Displacement> displacements,
                                                 std::size_t slot_count) noexcept {
  if (slot_count == 0 || displacements.size() != bucket_count(slot_count)) return std::nullopt;
  const KeyHash h = hash_key(key, seed);
  return slot_of(h, displacements[h.bucket % displacements.size()],
                 static_cast<std::uint32_t>(slot_count));
}

// The parameters of one map over a list of keys.
struct Layout {
  std::uint64_t seed = 0;
  std::vector<Displacement> displacements;  // bucket_count(keys) of them
  std::vector<std::uint32_t> slots;         // slots[i]: the slot of keys[i]
};

namespace detail {

inline bool try_seed(std::span<const std::string_view> keys, std::uint64_t seed, Layout& out) {
  const auto n = static_cast<std::uint32_t>(keys.size());
  std::vector<KeyHash> hashes(n);
  std::vector<std::vector<std::uint32_t>> buckets(bucket_count(n));
  for (std::uint32_t i = 0; i < n; ++i) {
    hashes[i] = hash_key(keys[i], seed);
    buckets[hashes[i].bucket % buckets.size()].push_back(i);
  }
  std::vector<std::size_t> order(buckets.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  out.seed = seed;
  out.displacements.assign(buckets.size(), Displacement{});
  out.slots.assign(n, 0);
  std::vector<bool> taken(n, false);
  // Slots claimed by the bucket being tried, marked with the try's number.
  std::vector<std::uint64_t> claimed(n, 0);
  std::uint64_t attempt = 0;

  for (std::size_t b : order) {
    const std::vector<std::uint32_t>& members = buckets[b];
    if (members.empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        ++attempt;
        const Displacement d{d1, d2};
        bool fits = true;
        for (std::uint32_t k : members) {
          const std::uint32_t slot = slot_of(hashes[k], d, n);
          if (taken[slot] || claimed[slot] == attempt) {
            fits = false;
            break;
          }
          claimed[slot] = attempt;
        }
        if (!fits) continue;
        for (std::uint32_t k : members) {
          const std::uint32_t slot = slot_of(hashes[k], d, n);
          taken[slot] = true;
          out.slots[k] = slot;
        }
        out.displacements[b] = d;
        placed = true;
      }
    }
    if (!placed) return false;
  }
  return true;
}

}  // namespace detail

// Searches seeds in a fixed order until every key has a slot of its own, so
// the same keys always give the same layout. Nothing when keys repeat or no
// seed within `max_seeds` works.
inline std::optional<Layout> search_layout(std::span<const std::string_view> keys,
                                           std::size_t max_seeds = 256) {
  if (keys.empty()) return Layout{};
  if (keys.size() > std::numeric_limits<std::uint32_t>::max() / 2) return std::nullopt;
  std::vector<std::string_view> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;

  Layout layout;
  for (std::size_t i = 0; i < max_seeds; ++i) {
    if (detail::try_seed(keys, mix64(0x4c756d647261ULL + i), layout)) return layout;
  }
  return std::nullopt;
}

}  // namespace lumdra::assets::asset_hash
