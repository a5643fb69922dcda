// The records site publishers are built on, and the two commands through
// the real dispatcher.
#include "publish/publish_frame.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/marked_text.hpp"
#include "fakes/ai_services.hpp"
#include "publish/content_block_args.hpp"
#include "publish/image_base64.hpp"

namespace lumdra::publish {
namespace {

namespace fs = std::filesystem;

// Compares dumped text, so both the key order and the set of keys are pinned. A missing address
// must come out as null, not be left out.
TEST(PublishFrame, RepliesKeepTheirKeyOrderAndNullAddresses) {
  SitePublishResult tweet{kTwitterSite, true, std::nullopt, "推文发布成功", std::nullopt};
  EXPECT_EQ(to_json(tweet).dump(), R"({"success":true,"tweet_url":null,"message":"推文发布成功","final_text":null})");
  // This result has no final text either, yet its reply carries no final_text key: the site
  // decides that key as well as the name of the address key.
  SitePublishResult article{kBilibiliSite, false, "https://example.invalid/1", "x", std::nullopt};
  EXPECT_EQ(to_json(article).dump(), R"({"success":false,"article_url":"https://example.invalid/1","message":"x"})");
  EXPECT_EQ(publisher_failed(kTiebaSite, "超时: 等待").text, "发布贴吧帖子失败: 超时: 等待");
}

// Runs publish_result over a table of reports. Cancellation outranks a passed check, a check that
// is not_known counts as a failure, and dropped parts lengthen the message without changing
// success.
TEST(PublishFrame, OnlyAPassedFinalCheckIsASuccessAndDroppedPartsAreNamed) {
  const PublishTexts texts{"推文发布成功", "推文发布可能失败，请手动检查"};
  struct Case {
    PublishReport report;
    bool success;
    std::string message;
  };
  // The fourth row passes its final check and still answers 已取消 because its leading flag is true.
  // Dropped parts follow the base text after "，但" and are joined by "；", as the last row shows
  // with two of them.
  const Case cases[] = {
      {{false, FinalCheck::passed, {}}, true, "推文发布成功"},
      {{false, FinalCheck::failed, {}}, false, "推文发布可能失败，请手动检查"},
      {{false, FinalCheck::not_known, {}}, false, "推文发布可能失败，请手动检查"},
      {{true, FinalCheck::passed, {}}, false, "已取消"},
      {{false, FinalCheck::passed, {"图片上传失败: 超时"}}, true, "推文发布成功，但图片上传失败: 超时"},
      {{false, FinalCheck::failed, {"图片上传失败: 超时", "分享链接未能插入"}}, false,
       "推文发布可能失败，请手动检查，但图片上传失败: 超时；分享链接未能插入"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto reply = publish_result(kTwitterSite, c.report, texts);
    EXPECT_EQ(reply.success, c.success);
    EXPECT_EQ(reply.message, c.message);
    EXPECT_EQ(reply.url, std::nullopt);
  }
}

// Reads a block from both accepted JSON shapes, then pins the exact error wording for a missing
// field, a wrong type, a short array and a bare number.
TEST(PublishFrame, ContentBlocksReadFromObjectsOrPairs) {
  using Reader = ipc::args::Codec<ContentBlockData>;
  // The extra "label" key is ignored, and fields are matched by name, whatever their order.
  const auto object = Reader::read(Json::parse(R"({"label":"标题","type":"title","content":"片名"})"));
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->type, "title");
  EXPECT_EQ(object->content, "片名");
  // In the array form position decides: type first, then content.
  const auto pair = Reader::read(Json::parse(R"(["shareLink","https://x"])"));
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->content, "https://x");
  EXPECT_EQ(Reader::read(Json::parse(R"({"type":"title"})")).error(), "missing field `content`");
  EXPECT_EQ(Reader::read(Json::parse(R"({"type":"title","content":1})")).error(),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(Reader::read(Json::parse(R"(["title"])")).error(),
            "invalid length 1, expected struct ContentBlockData with 2 elements");
  EXPECT_EQ(Reader::read(Json::parse("5")).error(), "invalid type: integer `5`, expected struct ContentBlockData");
}

// Lookup of a relative name depends on the working directory, so the test moves into a/b and finds
// files there and two levels up.
TEST(PublishFrame, ImagePathsResolveUpToTwoFoldersAbove) {
  const fs::path root = fs::temp_directory_path() / ("lumdra-resolve-" + std::to_string(::getpid()));
  fs::create_directories(root / "a" / "b");
  std::ofstream(root / "top.png") << "x";
  std::ofstream(root / "a" / "b" / "here.png") << "x";
  // The working directory belongs to the whole process, so it is kept here and put back before the
  // folder is deleted. The checks between are EXPECTs, so a mismatch still reaches that restore.
  const fs::path before = fs::current_path();
  fs::current_path(root / "a" / "b");
  EXPECT_EQ(resolve_image_path("here.png"), (root / "a" / "b" / "here.png").string());
  // From a/b the search climbs to a and then to the root folder, where top.png lies.
  EXPECT_EQ(resolve_image_path("top.png"), (root / "top.png").string());
  EXPECT_EQ(resolve_image_path("missing.png"), std::nullopt);
  EXPECT_EQ(resolve_image_path("/no/such/file.png"), std::nullopt);
  fs::current_path(before);
  fs::remove_all(root);
}

// Image paths as the page shows them: a name that is not UTF-8 in its marked
// form opens that file, and one that could name two files opens neither.
TEST(PublishFrame, ShownImagePathsOpenTheFileListed) {
  const fs::path dir = fs::temp_directory_path() / ("lumdra-shown-image-" + std::to_string(::getpid()));
  // Process ids get reused, so a folder left by an earlier run is cleared first; a stray file
  // could change which names are ambiguous.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string raw = "bad\xffname.txt";                  // shown as bad\uFFFD[ff]name.txt
  const std::string literal = "bad\xef\xbf\xbd[ff]name.txt";    // literally that shown name
  const std::string gbk = "\xd6\xd0\xce\xc4.png";              // 中文 in GBK
  // Each file holds different text, so the base64 that comes back tells which one was opened.
  std::ofstream(dir / raw, std::ios::binary) << "raw";
  std::ofstream(dir / literal, std::ios::binary) << "literal";
  std::ofstream(dir / gbk, std::ios::binary) << "gbk";
  const std::string base = dir.string() + "/";

  const auto gbk_read = read_image_as_base64(base + utf8::to_marked(gbk));
  ASSERT_TRUE(gbk_read) << gbk_read.error();
  EXPECT_EQ(*gbk_read, "Z2Jr");
  // The marked form of this name differs from the name itself; that difference lets it point at
  // one file although its plain spelling is also how the raw name is shown.
  const auto literal_read = read_image_as_base64(base + utf8::to_marked(literal));
  ASSERT_TRUE(literal_read) << literal_read.error();
  EXPECT_EQ(*literal_read, "bGl0ZXJhbA==");
  // The marked form of the raw name is, byte for byte, the literal file's name. Both files exist,
  // so the read is refused, not settled by a guess.
  const auto twice = read_image_as_base64(base + utf8::to_marked(raw));
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("路径可指两个不同的文件"), std::string::npos) << twice.error();

  EXPECT_EQ(resolve_image_path(base + utf8::to_marked(gbk)), base + gbk);
  EXPECT_EQ(shown_file_target(base + utf8::to_marked(literal)), base + literal);
  EXPECT_EQ(shown_file_target(base + utf8::to_marked(raw)), std::nullopt);
  EXPECT_EQ(shown_file_target(dir.string()), std::nullopt) << "a folder is no image";
  // A name on disk is looked at again as it is: read as shown, this one
  // could name two files.
  EXPECT_TRUE(disk_file_exists(base + literal));
  EXPECT_EQ(shown_file_target(base + literal), std::nullopt);
  fs::remove_all(dir);
}

// Covers the empty file, both padding lengths and binary bytes, then checks that a folder and a
// missing path report the system's error text and number.
TEST(ImageBase64, GivesAnyFilesBytesOrTheReadFailure) {
  const fs::path dir = fs::temp_directory_path() / ("lumdra-b64-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The explicit length 6 keeps the NUL and the byte after it; built from the bare literal, the
  // string would end after four bytes. One byte gives two "=" and two bytes give one.
  const std::pair<std::string, std::string> files[] = {
      {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {std::string("\x89PNG\0\xff", 6), "iVBORwD/"}};
  int i = 0;
  for (const auto& [bytes, text] : files) {
    // The .txt ending shows that the reader does not judge a file by its extension.
    const fs::path file = dir / ("f" + std::to_string(i++) + ".txt");
    std::ofstream(file, std::ios::binary) << bytes;
    const auto read = read_image_as_base64(file.string());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, text);
  }
  EXPECT_EQ(read_image_as_base64(dir.string()).error(), "无法读取图片文件: Is a directory (os error 21)");
  EXPECT_EQ(read_image_as_base64((dir / "none").string()).error(),
            "无法读取图片文件: No such file or directory (os error 2)");
  fs::remove_all(dir);
}

// The status stays -1 when the command could not be started or did not exit normally, so it cannot
// be mistaken for a real exit code.
struct CmdRun {
  int status = -1;
  std::string last_line;
};

// Runs the built command through the shell and keeps its exit code and last line of standard
// output. The endpoints path and the JSON are wrapped in single quotes, so neither may contain
// one.
CmdRun lumdra_cmd(const std::string& endpoints, const std::string& name, const Json& args) {
  const std::string command = std::string(LUMDRA_BUILD_DIR) + "/lumdra-cmd --endpoints '" + endpoints + "' " + name +
                              " '" + args.dump() + "' 2>/dev/null";
  CmdRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  std::string out;
  char buf[4096];
  // Reads to the end before pclose, so the child cannot block on a full pipe while it is being
  // waited for.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int rc = ::pclose(pipe);
  run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // Trailing newlines are already gone, or this would be empty. Output "a\nb\n" gives "b", and
  // output without a newline is taken whole.
  run.last_line = out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
  return run;
}

TEST(PublishCommands, AnswerThroughTheDispatcher) {
  fakes::FakeDeepSeek deepseek;
  const fs::path endpoints = fs::temp_directory_path() / ("lumdra-ai-endpoints-" + std::to_string(::getpid()));
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // command reads it.
  std::ofstream(endpoints) << Json{{"roles", {{"deepseek_api", deepseek.address()}}}}.dump();
  const auto made = lumdra_cmd(endpoints, "generate_ai_content",
                               {{"resourceTitle", "片"}, {"fileList", Json::array()}, {"prompt", "p"},
                                {"apiKey", "sk-1"}, {"model", "deepseek-chat"}});
  EXPECT_EQ(made.status, 0);
  EXPECT_EQ(made.last_line, R"({"success":true,"content":"DeepSeek 写的文案","message":"AI文案生成成功","fallback":false})");
  // A key of one space counts as empty. The refusal is an ordinary reply with success false, not a
  // command error.
  const auto empty_key = lumdra_cmd(endpoints, "generate_ai_content",
                                    {{"resourceTitle", "片"}, {"fileList", Json::array()}, {"prompt", "p"}, {"apiKey", " "}});
  EXPECT_EQ(empty_key.last_line, R"({"success":false,"content":null,"message":"API密钥不能为空","fallback":false})");

  std::ofstream(endpoints.string() + ".bin", std::ios::binary) << "ab";
  const auto image = lumdra_cmd(endpoints, "read_image_as_base64", {{"imagePath", endpoints.string() + ".bin"}});
  EXPECT_EQ(image.status, 0);
  // The reply is a JSON string, so the quotes are part of the printed line.
  EXPECT_EQ(image.last_line, R"("YWI=")");
  const auto missing = lumdra_cmd(endpoints, "read_image_as_base64", {{"imagePath", "/no/such.png"}});
  // An unreadable image rejects the command, which shows as exit status 1.
  EXPECT_EQ(missing.status, 1);
  fs::remove(endpoints);
  fs::remove(endpoints.string() + ".bin");
}

}  // namespace
}  // namespace lumdra::publish
