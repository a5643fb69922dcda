// One article through the whole command against headless chromium on a local
// editor page: the title and body the page received (blocks as paragraphs of
// their own) and the pasted picture's name, type (from its extension) and
// checksum as the page read them; and the button searches on pages built in
// a blank tab. Skipped when /usr/bin/chromium is absent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/automation_control.hpp"
#include "browser/devtools_http.hpp"
#include "browser/page_ops.hpp"
#include "publish/bilibili/bilibili_publisher.hpp"
#include "publish/bilibili/bilibili_scripts.hpp"
#include "publish/support/publisher_test_support.hpp"

namespace lumdra::publish {
namespace {

using testing_support::fixture_page;
using testing_support::sha256_hex;

using BilibiliChromium = testing_support::ChromiumPublisherTest;

// Runs the whole command, then reads back from the page what it received. The reply alone would
// not show whether the text or the picture arrived intact.
TEST_F(BilibiliChromium, PostsTitleBodyBlocksAndPicture) {
  // PNG bytes under a .jpg name: the type follows the extension.
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x7f');
  const auto picture = picture_file("promo.jpg", bytes);

  BilibiliRequest request;
  // Quotes and a backslash show that the title is escaped correctly on its way into the page.
  request.title = "标题 \"引号\" \\ 反斜杠";
  // Windows line ends and a trailing one: the page must receive plain line feeds, keep the blank
  // lines between blocks and lose the final break.
  request.content = "第一段 🎉\r\n第二段\r\n\r\n🔗 分享链接：https://pan.example/s/1\r\n\r\n📚 资源列表\r\nA\r\nB\r\n";
  request.tags = {"a", "b"};
  request.image_paths = {picture.string()};
  request.edge_config = edge_config();
  BilibiliSiteAddress site;
  site.editor = fixture_page("bilibili.html");

  auto reply = post_article_with(request, env, site);
  ASSERT_TRUE(reply.ok()) << reply.error();
  // Success means that publishing was triggered; no article address is reported, so the member is
  // null.
  EXPECT_EQ(reply.value().dump(), R"({"success":true,"article_url":null,"message":"B 站专栏文章已触发发布/提交"})");

  // What the page got.
  const Json posted = page_value("window.posted");
  const Json expected_post = {
      {"title", "标题 \"引号\" \\ 反斜杠"},
      {"body", "第一段 🎉\n第二段\n\n🔗 分享链接：https://pan.example/s/1\n\n📚 资源列表\nA\nB"},
  };
  EXPECT_EQ(posted, expected_post);
  const Json pictures = page_value("window.pictures");
  // The page sees the name image.jpg rather than promo.jpg, while the checksum proves that the
  // bytes are unchanged.
  const Json expected = Json::array({{{"name", "image.jpg"}, {"type", "image/jpeg"}, {"sha256", sha256_hex(bytes)}}});
  EXPECT_EQ(pictures, expected);
  // The log shows which route was taken: the title went in by simulated keys, and the second
  // confirmation was clicked.
  EXPECT_TRUE(console.contains("[Bilibili Publisher] ✅ 标题输入成功（真实键盘模拟）"));
  EXPECT_TRUE(console.contains("[Bilibili Publisher] ✅ 已点击二次确认发布"));
}

// Builds a page in the blank tab: `frames` nested frames (an editor frame
// named "114" first when `editor`), each holding the next, and `html` in the
// innermost document.
std::string build_page(int frames, bool editor, const std::string& html) {
  // The body is emptied first so that nothing of the previous case remains. Each pass moves d into
  // the new frame's document, so with frames = 3 the HTML lands in the third frame, and with 0 in
  // the page itself. Dumping the HTML as JSON makes it a valid script string even with quotes
  // inside. The final true tells the caller that the build ran to its end.
  return "(() => {\n"
         "  document.body.innerHTML = '';\n"
         "  let d = document;\n"
         "  for (let i = 0; i < " + std::to_string(frames) + R"JS(; ++i) {
    const f = d.createElement('iframe');
    if (i === 0 && )JS" + (editor ? "true" : "false") + R"JS() f.name = '114';
    f.style.cssText = 'width: 600px; height: 400px; border: 0; margin: 5px';
    d.body.appendChild(f);
    d = f.contentDocument;
    d.open();
    d.write('<!doctype html><body style="margin: 0"></body>');
    d.close();
  }
  d.body.insertAdjacentHTML('beforeend', )JS" + Json(html).dump() + R"JS();
  return true;
})())JS";
}

// One tab serves all cases: each builds its page, runs one search script and compares the answer.
TEST_F(BilibiliChromium, ButtonSearchesOnFramedPages) {
  browser::TabOptions tab_options;
  tab_options.clock = &clock;
  auto tab = browser::open_tab(chromium->port(), "about:blank", tab_options);
  ASSERT_TRUE(tab.ok()) << tab.error();
  browser::CdpOptions options;
  options.clock = &clock;
  auto client = browser::cdp_connect(tab.value().ws_url, options);
  ASSERT_TRUE(client.ok()) << client.error().display();

  std::string buttons;
  for (int i = 0; i < 60; ++i) buttons += "<button>发布 " + std::to_string(i) + "</button>";
  Json first_fifty = Json::array();
  // The page gets 60 buttons but the list ends at 50, from "[top] 发布 0" to "[top] 发布 49".
  for (int i = 0; i < 50; ++i) first_fifty.push_back("[top] 发布 " + std::to_string(i));

  struct Case {
    const char* name;
    // The keyword search reaches three frames down and no further, so the same button is missed at
    // four.
    int frames;
    bool editor;
    std::string html;
    std::string script;
    Json expected;  // the answer's members that are compared
  };
  namespace s = bilibili_scripts;
  // The cases pin the order of choice. A hidden button is passed over for a visible link, and a
  // disabled one is still found but marked as such. The preferred search needs the frame named
  // 114. The confirm search takes the button in the dialog even though another stands before it,
  // and turns to the body when there is no dialog.
  const std::vector<Case> cases = {
      {"keyword three frames down", 3, false, "<span>提交审核</span>", s::kKeywordButton, {{"found", true}, {"text", "提交审核"}}},
      {"keyword four frames down", 4, false, "<span>提交审核</span>", s::kKeywordButton, {{"found", false}}},
      {"keyword skips the hidden", 0, false, "<button style=\"display: none\">发布</button><a href=\"#\">发表</a>",
       s::kKeywordButton, {{"found", true}, {"text", "发表"}}},
      {"candidates: the first fifty of the page", 0, false, buttons + "<iframe></iframe>", s::kCandidates, first_fifty},
      {"candidates: duplicates once, frames by index", 1, false, "<button>提交</button><button>提交</button>",
       s::kCandidates, Json::array({"[iframe0] 提交"})},
      {"preferred: aria-disabled", 1, true, "<button aria-disabled=\"true\">发布</button>", s::kPreferredButton,
       {{"found", true}, {"text", "发布"}, {"disabled", true}}},
      {"preferred: the blue button", 1, true, "<button>取消</button><button class=\"vui_button vui_button--blue\">提交文章</button>",
       s::kPreferredButton, {{"found", true}, {"text", "提交文章"}, {"disabled", false}}},
      {"preferred: no editor frame", 1, false, "<button>发布</button>", s::kPreferredButton,
       {{"found", false}, {"reason", "preferred_iframe_not_found"}}},
      {"confirm: in a dialog", 1, true,
       "<button>确认发布</button><div class=\"modal\"><button>确认提交</button></div>", s::kConfirmButton,
       {{"found", true}, {"text", "确认提交"}}},
      {"confirm: the body without a dialog", 1, true, "<div><button>确认发布</button></div>", s::kConfirmButton,
       {{"found", true}, {"text", "确认发布"}}},
  };
  for (const auto& c : cases) {
    auto built = browser::cdp_evaluate(*client.value(), build_page(c.frames, c.editor, c.html));
    ASSERT_TRUE(built.ok() && browser::eval_result_value(built.value())) << c.name << ": " << built.value().dump();
    auto answer = browser::cdp_evaluate(*client.value(), c.script);
    ASSERT_TRUE(answer.ok()) << c.name;
    const Json& value = answer.value()["result"]["value"];
    // Lists are compared whole, order included, and have no "found" member, so the checks below
    // are skipped for them.
    if (c.expected.is_array()) {
      EXPECT_EQ(value, c.expected) << c.name;
      continue;
    }
    // Just the named members are compared; the answer may hold more.
    for (const auto& [key, member] : c.expected.items()) EXPECT_EQ(value[key], member) << c.name << ": " << key;
    if (c.expected["found"] == true) {
      // A found button must come with a position; its type is checked but not its value, which
      // depends on the layout.
      EXPECT_TRUE(value["x"].is_number() && value["y"].is_number()) << c.name << ": " << value.dump();
    }
  }
}

}  // namespace
}  // namespace lumdra::publish
