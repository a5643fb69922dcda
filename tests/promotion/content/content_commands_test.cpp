// The AI file list command against the Quark drive's fake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "promotion/content/content_commands.hpp"
#include "promotion/content/quark_fake_fixture.hpp"

namespace lumdra::promotion::content {
namespace {

using Strings = std::vector<std::string>;

// Builds small shares in the drive's fake, asks for their names as the AI receives them, and
// compares both the list and the number of token requests. One token belongs to reading the share;
// a second shows that right pane contents were looked up as well.
Json file(const std::string& name, int size = 1) { return {{"name", name}, {"size", size}}; }
Json folder(const std::string& name, Json children) { return {{"name", name}, {"children", std::move(children)}}; }
Json files(int n, const std::string& prefix) {
  Json items = Json::array();
  for (int i = 0; i < n; ++i) items.push_back(file(prefix + std::to_string(10 + i) + ".txt"));
  return items;
}

class AiFileList : public testing::QuarkFake {};

TEST_F(AiFileList, SmallSharesGetTheRightPaneAfterASeparator) {
  const struct {
    std::string name;
    Json items;
    // Left empty, it means the reply should be just the share's own names.
    Strings reply;
    std::size_t token_requests;
  } cases[] = {
      {"fifteen entries", files(15, "n"), {}, 1},
      {"fourteen entries", files(14, "n"), {}, 2},
      {"a folder among three", Json::array({file("a.txt"), folder("卷", files(4, "v")), file("z.txt")}),
       {"a.txt", "卷", "z.txt", "--- 子文件夹/压缩包内容 ---", "v10.txt", "v11.txt", "v12.txt", "v13.txt"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous case's requests, so the token count starts at 0.
    clear();
    const std::string link = add_share(c.items, "pw");
    const auto names = enhanced_file_list_for_ai(pages_, env_, link + "?pwd=pw", std::nullopt);
    ASSERT_TRUE(names.ok()) << names.error();
    Strings expected = c.reply;
    if (expected.empty()) {
      for (const auto& item : c.items) expected.push_back(item["name"]);
    }
    EXPECT_EQ(*names, expected);
    std::size_t tokens = 0;
    for (const auto& request : sent()) {
      if (request.path.ends_with("/token")) {
        ++tokens;
        EXPECT_NE(request.raw_body.find(R"("passcode":"pw")"), std::string::npos);
      }
    }
    EXPECT_EQ(tokens, c.token_requests);
  }
  EXPECT_EQ(enhanced_file_list_for_ai(pages_, env_, "https://pan.quark.cn/s/", std::nullopt).error(),
            "解析分享链接失败: 无法从URL中提取pwd_id");
}

}  // namespace
}  // namespace lumdra::promotion::content
