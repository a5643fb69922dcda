// A validating scan of a call's JSON text that builds no tree: it checks the
// whole text in one pass with an explicit nesting count (no recursion, so
// no input can exhaust the stack) and hands back the top-level members of
// an object as raw text, for the argument reader to convert one by one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumdra::ipc {

// How deeply an argument value may nest arrays and objects. The page's
// records need a handful of levels; the bound keeps every later step (tree,
// dump, destruction) far from the stack's limit.
inline constexpr std::size_t kMaxNesting = 128;

// "JSON nested deeper than 128 levels".
std::string too_deep_text(std::size_t max_nesting = kMaxNesting);

struct JsonMember {
  std::string key;         // unescaped
  std::string_view value;  // the value's text, no surrounding white space
  // The value nests deeper than the scan's bound (`value` is still whole).
  bool too_deep = false;
};

struct ScannedObject {
  std::vector<JsonMember> members;  // in text order; a repeated key appears twice

  // The last member named `key` (JSON readers keep the last); nullptr when none.
  const JsonMember* find(std::string_view key) const;
};

// The members of `text` when it is one JSON object (white space around it
// allowed) whose every token is valid; nothing otherwise (not JSON, or JSON
// of another type). A member value whose nesting exceeds `max_nesting`
// (an array of scalars nests 1) is marked too_deep. A member named
// `skimmed_key` is taken by its structure only (matched quotes and brackets,
// never too_deep): for a value whose own reader validates it later.
std::optional<ScannedObject> scan_object(std::string_view text, std::size_t max_nesting = kMaxNesting,
                                         std::string_view skimmed_key = {});

// Whether `text` is one valid JSON value nesting at most `max_nesting` deep.
bool valid_json_within(std::string_view text, std::size_t max_nesting);

}  // namespace lumdra::ipc
