/*
 * Checks two orders of object members: the Json type keeps them as built or parsed, while
 * dump_sorted writes them in byte order at every depth.
 */
#include "base/json.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumdra {
namespace {

TEST(Json, KeepsMembersInTheOrderTheyWereBuiltOrRead) {
  // "z" stands before "a" so that a type that sorts its keys, as plain nlohmann::json does, would
  // fail.
  const Json built = {{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}};
  EXPECT_EQ(built.dump(), R"({"z":1,"a":{"y":2,"b":3}})");
  EXPECT_EQ(Json::parse(R"({"z":1,"a":{"y":2,"b":3}})").dump(), R"({"z":1,"a":{"y":2,"b":3}})");
}

TEST(DumpSorted, OrdersTheMembersOfEveryObjectByTheirBytes) {
  // B is 0x42, _ is 0x5F and a is 0x61, which gives the order of the second row. A byte that is
  // not UTF-8 comes out as U+FFFD and does not throw.
  struct Case {
    Json value;
    std::string sorted;
  } cases[] = {
      {Json::object(), "{}"},
      {{{"z", 1}, {"a", 2}, {"B", 3}, {"_", 4}}, R"({"B":3,"_":4,"a":2,"z":1})"},
      // Objects inside objects and arrays; the arrays keep their order.
      {{{"z", {{"y", 1}, {"x", 2}}}, {"a", Json::array({{{"d", 1}, {"c", 2}}, 3, "2"})}},
       R"({"a":[{"c":2,"d":1},3,"2"],"z":{"x":2,"y":1}})"},
      // Byte order, not character order: "é" (C3 A9) after "z".
      {{{"é", 1}, {"z", 2}, {"ab", 3}, {"a", 4}}, R"({"a":4,"ab":3,"z":2,"é":1})"},
      {Json("中文"), R"("中文")"},
      {Json(std::string("a\xff")), "\"a\xEF\xBF\xBD\""},
      {Json(nullptr), "null"},
      {Json(1.5), "1.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump_sorted(c.value), c.sorted) << c.sorted;
  }
}

}  // namespace
}  // namespace lumdra
