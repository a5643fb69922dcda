// Texts longer than their place: names, titles and sizes end at their column
// or at the window's edge with "…"; a theme preview of 10 MiB texts stays
// small.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "promotion/painter.hpp"
#include "promotion/png_io.hpp"
#include "promotion/preview_commands.hpp"
#include "promotion/text.hpp"
#include "promotion/support/promotion_support.hpp"

namespace lumdra::promotion {
namespace {

using testing::file;
using testing::FontFolder;

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

Image paint(PictureStyle style, const PictureRequest& request) {
  auto canvas = painter_for(style).paint(request);
  EXPECT_TRUE(canvas.ok()) << canvas.error();
  return canvas.ok() ? std::move(canvas).value() : Image{};
}

// The columns where two pictures of one size differ: [left, right).
struct Span {
  int left = 0;
  int right = 0;
};
std::optional<Span> changed_columns(const Image& a, const Image& b) {
  std::optional<Span> span;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (a.pixel(x, y) == b.pixel(x, y)) continue;
      if (!span) span = Span{x, x + 1};
      span->left = std::min(span->left, x);
      span->right = std::max(span->right, x + 1);
    }
  }
  return span;
}

PictureRequest listing(std::vector<PromotionFileItem> files, std::string title = "分享") {
  PictureRequest request;
  request.title = std::move(title);
  request.files = std::move(files);
  return request;
}

PictureRequest split_request(std::vector<PromotionFileItem> left, std::vector<PromotionFileItem> right) {
  PictureRequest request = listing(left);
  request.split = SplitDisplayData{0, std::move(left), std::move(right)};
  return request;
}

TEST(LongTexts, EachTextEndsAtItsColumnOrTheWindowEdge) {
  FontFolder pinned(FontFolder::Kind::pinned);
  const std::string cjk60 = repeated("超", 60);
  const std::string cjk35 = repeated("长", 35);
  const std::string latin = repeated("W", 50);
  struct Case {
    const char* name;
    PictureStyle style;
    PictureRequest with_text;  // the long text
    PictureRequest without;    // the same picture with that text empty
    int start;                 // where the text starts
    int edge;                  // the first column it must not reach
  };
  auto split_left = [&](const std::string& name) {
    // Five left rows beside one right row: the pane's mask covers only the first.
    return split_request({file("a"), file(name), file(name), file(name), file(name)}, {file("r.txt")});
  };
  const std::vector<Case> cases = {
      {"default picture, a 60-character CJK name", PictureStyle::windows, listing({file(cjk60)}), listing({file("")}),
       61, 433},
      {"default picture, a long title keeps its count", PictureStyle::windows, listing({file("a")}, cjk60 + cjk60),
       listing({file("a")}, ""), 50, 449},
      {"default split, left names below the pane's mask", PictureStyle::windows, split_left(cjk60), split_left(""), 61,
       240},
      {"default split, a 35-character right name", PictureStyle::windows, split_request({file("a")}, {file(cjk35)}),
       split_request({file("a")}, {file("")}), 291, 584},
      {"mac split, a long left name", PictureStyle::mac, split_request({file("a"), file(latin)}, {file("r")}),
       split_request({file("a"), file("")}, {file("r")}), 94, 345},
      {"mac picture, a long title", PictureStyle::mac, listing({file("a")}, cjk60), listing({file("a")}, ""), 120,
       670},
  };
  for (const auto& c : cases) {
    const Image long_text = paint(c.style, c.with_text);
    const Image bare = paint(c.style, c.without);
    ASSERT_EQ(long_text.width, bare.width) << c.name;
    const auto span = changed_columns(long_text, bare);
    ASSERT_TRUE(span.has_value()) << c.name;
    EXPECT_GE(span->left, c.start) << c.name;
    EXPECT_LE(span->right, c.edge) << c.name << ": drawn up to x = " << span->right - 1;
    // Cut near the edge, not short of it.
    EXPECT_GT(span->right, c.edge - 40) << c.name << ": drawn up to x = " << span->right - 1;
  }
}

TEST(LongTexts, MacRightPaneSizesAreNeverCutAndEndAtTheBorder) {
  FontFolder pinned(FontFolder::Kind::pinned);
  const FontRef font = picture_font();
  ASSERT_NE(font, nullptr);
  struct Case {
    std::uint64_t bytes;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {1'024, "1.0 KB"}, {16ULL << 30, "16.0 GB"}, {123'400'000, "117.7 MB"}, {700'000'000, "667.6 MB"}};
  for (const auto& c : cases) {
    ASSERT_EQ(format_size(c.bytes), c.shown);
    const Image sized = paint(PictureStyle::mac, split_request({file("a")}, {file("r", c.bytes)}));
    const Image unsized = paint(PictureStyle::mac, split_request({file("a")}, {file("r", 0)}));
    const auto span = changed_columns(sized, unsized);
    ASSERT_TRUE(span.has_value()) << c.shown;
    const int width = measure_text(*font, 14, c.shown).width;
    // The whole text: from x = 840 when it fits before the border at 870, else ending at the border.
    EXPECT_GE(span->right - span->left, width - 3) << c.shown << ": drawn " << span->left << ".." << span->right;
    EXPECT_LE(span->right, 870) << c.shown;
    EXPECT_GE(span->left, std::min(840, 870 - width)) << c.shown;
    if (840 + width > 870) {
      EXPECT_LT(span->left, 840) << c.shown;
    }
    // A long name beside it ends before the size begins.
    const Image named = paint(PictureStyle::mac, split_request({file("a")}, {file(repeated("W", 32), c.bytes)}));
    const Image nameless = paint(PictureStyle::mac, split_request({file("a")}, {file("", c.bytes)}));
    const auto name = changed_columns(named, nameless);
    ASSERT_TRUE(name.has_value()) << c.shown;
    EXPECT_LE(name->right, span->left) << c.shown;
  }
}

TEST(LongTexts, ATextIsCutBeforeItsTailWithTheEllipsis) {
  {
    FontFolder none(FontFolder::Kind::none);
    // n block marks span 9n - 3 pixels.
    struct Case {
      std::string text, tail;
      int width;
      std::string expected;
    };
    const std::vector<Case> cases = {
        {"abcdef", "", 51, "abcdef"},        {"abcdef", "", 50, "abcd…"},
        {"标题很长", " (3 项)", 96, "标题很长 (3 项)"}, {"标题很长", " (3 项)", 86, "标题… (3 项)"},
        {"abc", "", 5, "…"},
    };
    for (const auto& c : cases) EXPECT_EQ(fit_picture_text(c.text, 14, c.width, c.tail), c.expected) << c.width;
  }
  FontFolder pinned(FontFolder::Kind::pinned);
  const FontRef font = picture_font();
  ASSERT_NE(font, nullptr);
  const std::string title = repeated("标题", 40);
  const std::string cut = fit_picture_text(title, 14, 300, " (12 项)");
  EXPECT_TRUE(cut.ends_with("… (12 项)")) << cut;
  EXPECT_LE(measure_text(*font, 14, cut).width, 300);
  const std::string kept = cut.substr(0, cut.size() - std::string("… (12 项)").size());
  EXPECT_TRUE(title.starts_with(kept));
  EXPECT_GT(measure_text(*font, 14, first_chars(title, char_count(kept) + 1) + "… (12 项)").width, 300);
  EXPECT_EQ(fit_picture_text("短标题", 14, 300, " (12 项)"), "短标题 (12 项)");
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

// What a forked child saw: its resident memory before the calls and its
// peak as the kernel counted it for the finished process (KiB), and the
// first failure, if any.
struct ChildRun {
  long start_kib = 0;
  long peak_kib = 0;
  char failure[256] = {};
};

TEST(ThemePreview, TenMebibyteTextsStaySmall) {
  FontFolder pinned(FontFolder::Kind::pinned);
  ASSERT_NE(picture_font(), nullptr);  // the face is read before the child starts
  const std::string huge = repeated("长名字", 10 * 1024 * 1024 / 9);  // 10 MiB of UTF-8
  struct Call {
    std::string title, watermark, file_name, theme;
  };
  const std::vector<Call> calls = {
      {huge, "水印", "a.txt", "windows"}, {"标题", huge, "a.txt", "windows"}, {"标题", "水印", huge + ".txt", "windows"},
      {huge, "水印", "a.txt", "mac"},     {"标题", huge, "a.txt", "mac"},     {"标题", "水印", huge + ".txt", "mac"},
  };
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ChildRun run;
    run.start_kib = status_kib("VmRSS:");
    for (const auto& c : calls) {
      auto reply = generate_theme_preview(c.title, {c.file_name, "资料"}, true, c.watermark, c.theme);
      std::string failure;
      if (!reply) {
        failure = reply.error().substr(0, 200);
      } else {
        const std::string line = reply->dump();  // as the reply is sent
        auto png = base64::decode((*reply)["image_base64"].get<std::string>());
        auto picture = png ? decode_png(*png) : Result<Image>(fail("no PNG"));
        if (!picture || picture->width != (c.theme == "mac" ? 900 : 600)) failure = "wrong picture";
        if ((*reply)["title"] != std::string(shown_text(c.title))) failure = "wrong title";
        if (c.title.size() > 4 * kMaxPictureTextChars && (*reply)["title"].get<std::string>().size() >= c.title.size()) {
          failure = "title not cut";
        }
      }
      if (!failure.empty()) {
        std::snprintf(run.failure, sizeof run.failure, "%s: %s", c.theme.c_str(), failure.c_str());
        break;
      }
    }
    ::write(fds[1], &run, sizeof run);
    ::_exit(0);
  }
  ::close(fds[1]);
  ChildRun run;
  const bool read_all = ::read(fds[0], &run, sizeof run) == static_cast<ssize_t>(sizeof run);
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
  ASSERT_TRUE(read_all);
  EXPECT_STREQ(run.failure, "");
  // Each 10 MiB text is held a few times over (the argument, the reply), never
  // laid out or lower-cased whole.
  const long added_mib = (usage.ru_maxrss - run.start_kib) / 1024;
  EXPECT_LT(added_mib, 64) << "peak " << usage.ru_maxrss / 1024 << " MiB from " << run.start_kib / 1024 << " MiB";
}

}  // namespace
}  // namespace lumdra::promotion
