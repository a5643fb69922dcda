// The Xunlei commands as the page reaches them: lumdra-cmd with an
// endpoints file pointing at the fake, through the real dispatcher.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "drives/xunlei/xunlei_test_support.hpp"

namespace lumdra {
namespace {

namespace fs = std::filesystem;

// A status of -1 means the command could not be started or did not exit normally.
struct CmdRun {
  int status = -1;
  std::string out;
};

CmdRun lumdra_cmd(const std::string& endpoints, const std::string& name, const Json& args) {
  // Arguments are wrapped in plain single quotes, so neither they nor the path may contain one.
  // Error output is dropped; only standard output is kept.
  const std::string command = std::string(LUMDRA_BUILD_DIR) + "/lumdra-cmd --endpoints '" + endpoints + "' " + name +
                              " '" + args.dump() + "' 2>/dev/null";
  CmdRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, n);
  const int rc = ::pclose(pipe);
  run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  return run;
}

TEST(XunleiCommands, DriveCommandsAnswerTheirRecordsThroughTheDispatcher) {
  fakes::XunleiFake fake;
  const auto [access, refresh] = fake.issue_tokens();
  const fs::path endpoints = fs::temp_directory_path() / ("lumdra-xunlei-endpoints-" + std::to_string(::getpid()));
  // The stream is a temporary and closes at once, so the commands below read a complete file.
  std::ofstream(endpoints) << fake.endpoints().dump();
  const std::string device = fakes::XunleiFake::device_sign();

  const CmdRun made = lumdra_cmd(endpoints, "xunlei_mkdir",
                                 {{"accessToken", access}, {"deviceId", device}, {"parentId", ""}, {"name", "电影"}});
  ASSERT_EQ(made.status, 0) << made.out;
  // The fake chooses the id, so it is read from the reply first and then used to build the
  // expected text.
  const std::string id = Json::parse(made.out)["id"];
  // Comparing text instead of parsed values also pins the key order and the explicit null message.
  EXPECT_EQ(made.out, R"({"success":true,"message":null,"id":")" + id + R"("})");

  const CmdRun listed =
      lumdra_cmd(endpoints, "xunlei_drive_list", {{"accessToken", access}, {"deviceId", device}, {"parentId", ""}});
  ASSERT_EQ(listed.status, 0) << listed.out;
  // The fake's own record supplies the time, which the test cannot know beforehand. The size is
  // expected as the string "0", not a number.
  const auto item = fake.item(id);
  EXPECT_EQ(listed.out, R"({"success":true,"message":null,"files":[{"id":")" + id +
                            R"(","name":"电影","is_dir":true,"size":"0","modified_time":")" + item->modified_time +
                            R"("}]})");

  const CmdRun renewed = lumdra_cmd(endpoints, "xunlei_refresh_token", {{"refreshToken", refresh}});
  ASSERT_EQ(renewed.status, 0) << renewed.out;
  // Parsed twice because this command answers a JSON string whose content is itself JSON.
  EXPECT_TRUE(Json::parse(Json::parse(renewed.out).get<std::string>()).contains("access_token")) << renewed.out;

  // fileId is left out on purpose. The dispatcher must name the missing key on standard output and
  // exit with 1.
  const CmdRun missing = lumdra_cmd(endpoints, "xunlei_trash", {{"accessToken", access}, {"deviceId", device}});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("command xunlei_trash missing required key fileId"), std::string::npos) << missing.out;
  fs::remove(endpoints);
}

}  // namespace
}  // namespace lumdra
