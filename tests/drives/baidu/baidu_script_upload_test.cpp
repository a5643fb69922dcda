/*
 * Tests the upload that runs a Python script as a child process, and the separate function that
 * only answers with a JSON report. A shell script named python takes the interpreter's place and
 * leaves its arguments, input and exit code in record files, which the tests read after the run.
 * The fixture's environment decides where the program folder and the interpreter are looked up, so
 * tests change it or the files on disk before they call.
 */
#include "drives/baidu/baidu_script_upload.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/support/temp_dir.hpp"

namespace lumdra::drives {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The space and the semicolon matter: the whole value must arrive as one argument, which a shell
// command line without quoting would split.
constexpr const char* kCookie = "BDUSS=very-secret-bduss; STOKEN=secret-stoken";

// A file that cannot be opened reads as empty text.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream closes at the end of the statement, so the content is on disk before the
// next step runs.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A folder with the program beside baidu/BaiduUpload.py, and a "python" on
// a search path of its own that records its arguments, its standard input
// and its exit code, and behaves as the file "behaviour" says.
class UploadScript : public ::testing::Test {
 protected:
  UploadScript() {
    fs::create_directories(dir_ / "app" / "baidu");
    fs::create_directories(dir_ / "bin");
    write_text(dir_ / "app" / "baidu" / "BaiduUpload.py", "# stand-in\n");
    const fs::path python = dir_ / "bin" / "python";
    const std::string record = (dir_ / "record").string();
    // Its $1 is the script path and $2 --local-path, so $3 is the local file, printed with spaces
    // around the text to test trimming. Error output appears only when the exit code is not 0 and
    // record.stderr exists.
    write_text(python, "#!/bin/sh\n"
                       "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record + ".args'\n"
                       "cat > '" + record + ".stdin'\n"
                       "code=$(cat '" + record + ".code')\n"
                       "echo \"$code\" > '" + record + ".exit'\n"
                       "printf '  上传完成: %s \\n' \"$3\"\n"
                       "if [ \"$code\" != 0 ] && [ -e '" + record + ".stderr' ]; then cat '" + record +
                       ".stderr' >&2; fi\n"
                       "exit \"$code\"\n");
    ::chmod(python.c_str(), 0755);
    write_text(dir_ / "record.code", "0");
    // No such program is created; only its folder counts, since the script is looked up in baidu
    // beside it.
    env_.executable = dir_ / "app" / "lumdra";
    env_.search_path = (dir_ / "empty").string() + ":" + (dir_ / "bin").string() + ":/usr/bin:/bin";
  }
  std::string recorded(const std::string& what) const { return read_all(dir_ / ("record." + what)); }

  TempDir dir_;
  ScriptEnv env_;
};

TEST_F(UploadScript, RunsTheScriptWithTheCookieAsAnArgument) {
  const auto done = run_upload_script(env_, "/home/u/电影 1.mkv", "/我的资源", false, kCookie);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(done->success);
  EXPECT_EQ(done->message, "上传完成: /home/u/电影 1.mkv");
  EXPECT_EQ(recorded("args"), (dir_ / "app" / "baidu" / "BaiduUpload.py").string() +
                                  "\n--local-path\n/home/u/电影 1.mkv\n--remote-path\n/我的资源\n--cookie\n" +
                                  kCookie + "\n");
  EXPECT_EQ(recorded("stdin"), "");
  EXPECT_EQ(recorded("exit"), "0\n");

  ASSERT_TRUE(run_upload_script(env_, "a", "/b", true, kCookie).ok());
  // The flag is added last and only when overwriting is asked for; the exact comparison above
  // shows it absent otherwise.
  EXPECT_TRUE(recorded("args").ends_with("--cookie\n" + std::string(kCookie) + "\n--overwrite\n")) << recorded("args");
}

TEST_F(UploadScript, AFailingScriptReportsItsErrorOutput) {
  const struct {
    std::string code;
    std::optional<std::string> stderr_text;
    std::string message;
  } cases[] = {
      {"1", std::nullopt, ""},
      {"3", std::string("\n  Cookie 已失效\n"), "Cookie 已失效"},
  };
  for (const auto& c : cases) {
    write_text(dir_ / "record.code", c.code);
    if (c.stderr_text) write_text(dir_ / "record.stderr", *c.stderr_text);
    const auto done = run_upload_script(env_, "a", "/b", false, kCookie);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_FALSE(done->success);
    EXPECT_EQ(done->message, c.message);
    EXPECT_EQ(recorded("exit"), c.code + "\n");
    EXPECT_EQ(Json(*done).dump(), Json({{"success", false}, {"message", c.message}}).dump());
  }
}

TEST_F(UploadScript, NothingStartsWithoutTheScriptOrAnInterpreter) {
  fs::remove(dir_ / "app" / "baidu" / "BaiduUpload.py");
  const auto no_script = run_upload_script(env_, "a", "/b", false, kCookie);
  ASSERT_FALSE(no_script.ok());
  EXPECT_EQ(no_script.error(), "百度上传脚本不存在");
  // No record of arguments means that the interpreter was not started.
  EXPECT_FALSE(fs::exists(dir_ / "record.args"));

  // An empty file is enough here, so the run now gets past the script check and fails on the
  // interpreter.
  write_text(dir_ / "app" / "baidu" / "BaiduUpload.py", "");
  env_.search_path = (dir_ / "empty").string();
  const auto no_python = run_upload_script(env_, "a", "/b", false, kCookie);
  ASSERT_FALSE(no_python.ok());
  EXPECT_EQ(no_python.error(), "执行百度上传脚本失败: No such file or directory (os error 2)");

  // No interpreter can be found at this point either, yet the folder error is reported, so the
  // program folder is worked out first. A bare file name has no parent folder and gets a different
  // error from a missing path.
  env_.executable.reset();
  EXPECT_TRUE(run_upload_script(env_, "a", "/b", false, kCookie).error().starts_with("获取应用目录失败: "));
  env_.executable = fs::path("lumdra");
  EXPECT_EQ(run_upload_script(env_, "a", "/b", false, kCookie).error(), "无法获取应用目录");
}

TEST(UploadComplete, AnswersFromTheModeAndTheCookie) {
  // The mode is trimmed and compared without regard to case, so " Test " counts as test. Values
  // that are not given appear in detail as null.
  const auto full = run_baidu_upload_complete(" Test ", "/target", kCookie, true, "a.txt", std::nullopt, 2u,
                                              std::nullopt, 10u);
  EXPECT_EQ(full.dump(), R"({"success":true,"message":"run_baidu_upload_complete 测试模式通过（仅连通性占位）",)"
                         R"("overwrite":true,"detail":{"mode":"test","targetPath":"/target","fileName":"a.txt",)"
                         R"("folderName":null,"fileCount":2,"totalSize":null,"fileSize":10}})");
  // A cookie of spaces and tabs counts as empty and is refused even in test mode; this reply has
  // no overwrite member.
  const auto blank = run_baidu_upload_complete("test", "/t", "  \t", false, std::nullopt, std::nullopt, std::nullopt,
                                               std::nullopt, std::nullopt);
  EXPECT_EQ(blank.dump(), R"({"success":false,"message":"Cookie 不能为空","detail":{"mode":"test","targetPath":"/t",)"
                          R"("fileName":null,"folderName":null,"fileCount":null,"totalSize":null,"fileSize":null}})");
  // Any valid cookie still ends in a refusal in upload mode, since this function receives no local
  // path; the message points to run_baidu_upload.
  const auto real = run_baidu_upload_complete("upload", "/t", kCookie, false, std::nullopt, "dir", std::nullopt, 5u,
                                              std::nullopt);
  EXPECT_EQ(real["success"], false);
  EXPECT_EQ(real["message"],
            "run_baidu_upload_complete 暂未接入真实上传参数（缺少 local_path），请改用 run_baidu_upload");
  EXPECT_EQ(real["overwrite"], false);
  EXPECT_EQ(real["detail"]["folderName"], "dir");
}

}  // namespace
}  // namespace lumdra::drives
