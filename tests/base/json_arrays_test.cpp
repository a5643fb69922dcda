/*
 * Checks that a list of texts becomes a JSON array of strings in the given order, empty texts
 * included.
 */
#include "base/json_arrays.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumdra {
namespace {

TEST(JsonStringArray, KeepsTheTextsInOrderAsStrings) {
  EXPECT_EQ(json_string_array({}).dump(), "[]");
  EXPECT_EQ(json_string_array({"b", "a", "", "中文"}).dump(), R"(["b","a","","中文"])");
}

}  // namespace
}  // namespace lumdra
