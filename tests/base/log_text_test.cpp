#include "base/log_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumdra {
namespace {

TEST(IdForLog, KeepsShortIdsAndCutsLongOnesAtACharacterBoundary) {
  const std::string long_ascii(100'000, 'a');
  const std::string cjk = std::string(63, 'x') + "下载";  // the 64th byte is inside "下"
  struct Case {
    std::string id, logged;
  } cases[] = {
      {"dl-1700000000-abc", "dl-1700000000-abc"},
      {"", ""},
      {std::string(64, 'a'), std::string(64, 'a')},
      {long_ascii, std::string(64, 'a') + "…(100000 bytes)"},
      {cjk, std::string(63, 'x') + "…(69 bytes)"},
      {"a\nb\x1b[31m", "a?b?[31m"},
      {"bad\xff", "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(id_for_log(c.id), c.logged) << c.id.size();
}

}  // namespace
}  // namespace lumdra
