/*
 * Checks a type that holds a value or an error, with its usual text error and with an error type
 * of its own, for plain, move-only and void results. Errors are read in place first and moved out
 * last, because a moved-from text can no longer be relied on.
 */
#include "base/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace lumdra {
namespace {

// An error type of a layer's own, as the DevTools client has.
struct CodedError {
  int code = 0;
  std::string text;
  // Lets EXPECT_EQ compare the code and the text in one step.
  bool operator==(const CodedError&) const = default;
};

Result<int> halve(int n) {
  // Comparing with 0 also catches negative odd numbers, whose remainder is -1.
  if (n % 2 != 0) return step_failed("减半", std::to_string(n) + " 是奇数");
  return n / 2;
}

TEST(Result, carries_a_value_or_the_error_text) {
  const auto even = halve(8);
  ASSERT_TRUE(even.ok());
  EXPECT_EQ(*even, 4);
  auto odd = halve(3);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "减半失败: 3 是奇数");
  EXPECT_EQ(std::move(odd).take_error().text, "减半失败: 3 是奇数");

  Result<void> done = ok();
  EXPECT_TRUE(done.ok());
  Result<void> failed = fail("没有权限");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "没有权限");
  EXPECT_EQ(std::move(failed).take_error().text, "没有权限");
}

TEST(Result, an_error_type_of_its_own_is_shown_whole) {
  // A unique_ptr cannot be copied, so this compiles only while the result takes and gives up its
  // value by moving.
  Result<std::unique_ptr<int>, CodedError> moved = std::make_unique<int>(7);
  ASSERT_TRUE(moved.ok());
  const std::unique_ptr<int> taken = std::move(moved).value();
  EXPECT_EQ(*taken, 7);

  Result<std::string, CodedError> failed = CodedError{3, "超时"};
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), (CodedError{3, "超时"}));
  EXPECT_EQ(std::move(failed).take_error().code, 3);

  // With no value to supply, a default-built void result counts as success.
  Result<void, CodedError> done;
  EXPECT_TRUE(done.ok());
  Result<void, CodedError> refused = CodedError{5, "已取消"};
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "已取消");
  EXPECT_EQ(std::move(refused).take_error(), (CodedError{5, "已取消"}));
}

}  // namespace
}  // namespace lumdra
