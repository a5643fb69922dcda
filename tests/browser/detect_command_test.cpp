// detect_browser_path as the page calls it: through the program's command
// table, with the mediator's candidates in a temporary folder.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "browser/support/fake_installs.hpp"
#include "common/fake_mediator.hpp"
#include "ipc/invocation.hpp"

using lumdra::testing::FakeInstalls;
using lumdra::testing::kChrome;
using lumdra::testing::kEdge;

namespace lumdra::browser {
namespace {

struct Reply {
  bool ok = false;
  Json value;
};

// Sends one command through the real command table and gives back its answer, parsed. The
// responder writes to locals by reference, which works because it must run before dispatch_command
// returns; an answer given later would write to variables that are gone.
Reply call(testing::FakeMediator& mediator, const std::string& args) {
  Reply reply;
  bool answered = false;
  ipc::Invocation call;
  call.command = "detect_browser_path";
  call.args_json = args;
  call.app = &mediator;
  call.origin = "lumdra://localhost";
  call.responder = ipc::Responder([&](bool ok, std::string json) {
    answered = true;
    reply = {ok, Json::parse(json)};
  });
  EXPECT_TRUE(app::dispatch_command(call));
  EXPECT_TRUE(answered) << "a sync command answers before dispatch returns";
  return reply;
}

TEST(DetectBrowserPathCommand, answers_the_two_paths_or_the_error_text) {
  FakeInstalls fake;
  testing::FakeMediator mediator;
  mediator.set_browser_candidates(fake.candidates);

  // Nothing is installed yet, so neither the requested browser nor the other one is found and the
  // error names both.
  Reply none = call(mediator, R"({"browserType":"edge"})");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.value, "未检测到 Edge/Chrome 浏览器，请安装后重试");

  fake.install({kEdge});
  // Chrome is asked for while Edge is what was installed, so Edge's paths come back as the
  // fallback. The capital C shows that the type is matched without regard to case.
  Reply edge_for_chrome = call(mediator, R"({"browserType":"Chrome"})");
  ASSERT_TRUE(edge_for_chrome.ok) << edge_for_chrome.value;
  EXPECT_EQ(edge_for_chrome.value, Json(fake.paths(kEdge)));

  fake.install({kChrome});
  Reply chrome = call(mediator, R"({"browserType":"chrome"})");
  ASSERT_TRUE(chrome.ok) << chrome.value;
  // The answer is an array in fixed order: the program first, then its user data folder.
  EXPECT_EQ(chrome.value, Json::array({fake.candidates[kChrome].executable_path,
                                       fake.candidates[kChrome].user_data_dir}));

  // An unknown type is refused although browsers are installed; it does not fall back. The text
  // keeps the caller's spelling.
  Reply unsupported = call(mediator, R"({"browserType":"Firefox"})");
  EXPECT_FALSE(unsupported.ok);
  EXPECT_EQ(unsupported.value, "不支持的浏览器类型: Firefox");

  // This fails while the arguments are read, so the message comes from the command layer and names
  // the missing key.
  Reply missing = call(mediator, "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value,
            "invalid args `browserType` for command `detect_browser_path`: command detect_browser_path missing "
            "required key browserType");
}

}  // namespace
}  // namespace lumdra::browser
