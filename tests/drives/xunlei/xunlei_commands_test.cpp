// The Xunlei commands as the page reaches them: lumdra-cmd with an
// endpoints file pointing at the fake, through the real dispatcher.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "drives/xunlei/xunlei_test_support.hpp"
#include "fakes/xunlei_object_store.hpp"

namespace lumdra {
namespace {

namespace fs = std::filesystem;

// Outcome of one finished command. status stays -1 when the shell could not be started or did not
// exit normally, so a check against 0 or 1 fails in both cases.
struct CmdRun {
  int status = -1;
  std::string out;
};

// `prefix` goes before the command (variables); `stderr_to` names where
// standard error goes ("/dev/null", or "&1" to read the events too).
CmdRun lumdra_cmd(const std::string& endpoints, const std::string& name, const Json& args,
                  const std::string& prefix = "", const std::string& stderr_to = "/dev/null") {
  // The shell splits this line, so the endpoints path and the JSON sit in single quotes and must
  // not hold one themselves. prefix is pasted on as it is and has to end in a space, or it would
  // run into the program path.
  const std::string command = prefix + std::string(LUMDRA_BUILD_DIR) + "/lumdra-cmd --endpoints '" + endpoints + "' " +
                              name + " '" + args.dump() + "' 2>" + stderr_to;
  CmdRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buf[4096];
  // Reads until end of file before pclose, which closes the read end and would lose whatever had
  // not been read yet.
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, n);
  const int rc = ::pclose(pipe);
  // pclose gives a wait status, not an exit code, and WEXITSTATUS means something only after a
  // normal exit.
  run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  return run;
}

// Each command is a process of its own, so the folder made by the first is seen by the second only
// because the fake keeps the drive between them.
TEST(XunleiCommands, DriveCommandsAnswerTheirRecordsThroughTheDispatcher) {
  fakes::XunleiFake fake;
  const auto [access, refresh] = fake.issue_tokens();
  // The process id in the name keeps test processes that run at the same time off each other's
  // file.
  const fs::path endpoints = fs::temp_directory_path() / ("lumdra-xunlei-endpoints-" + std::to_string(::getpid()));
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the command opens it.
  std::ofstream(endpoints) << fake.endpoints().dump();
  const std::string device = fakes::XunleiFake::device_sign();

  const CmdRun made = lumdra_cmd(endpoints, "xunlei_mkdir",
                                 {{"accessToken", access}, {"deviceId", device}, {"parentId", ""}, {"name", "电影"}});
  ASSERT_EQ(made.status, 0) << made.out;
  const std::string id = Json::parse(made.out)["id"];
  // Comparing the text rather than parsed JSON also fixes the key order and the explicit null
  // message.
  EXPECT_EQ(made.out, R"({"success":true,"message":null,"id":")" + id + R"("})");

  const CmdRun listed =
      lumdra_cmd(endpoints, "xunlei_drive_list", {{"accessToken", access}, {"deviceId", device}, {"parentId", ""}});
  ASSERT_EQ(listed.status, 0) << listed.out;
  const auto item = fake.item(id);
  EXPECT_EQ(listed.out, R"({"success":true,"message":null,"files":[{"id":")" + id +
                            R"(","name":"电影","is_dir":true,"size":"0","modified_time":")" + item->modified_time +
                            R"(","phase":""}]})");

  const CmdRun renewed = lumdra_cmd(endpoints, "xunlei_refresh_token", {{"refreshToken", refresh}});
  ASSERT_EQ(renewed.status, 0) << renewed.out;
  // The command answers with a JSON string whose content is JSON again: the first parse yields
  // that string, the second the object with the tokens.
  EXPECT_TRUE(Json::parse(Json::parse(renewed.out).get<std::string>()).contains("access_token")) << renewed.out;

  // Without fileId the command exits with 1, and the reason is on standard output, since standard
  // error is thrown away here.
  const CmdRun missing = lumdra_cmd(endpoints, "xunlei_trash", {{"accessToken", access}, {"deviceId", device}});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("command xunlei_trash missing required key fileId"), std::string::npos) << missing.out;
  fs::remove(endpoints);
}

TEST(XunleiCommands, SharesLocalFilesAndUploadsThroughTheDispatcher) {
  fakes::XunleiFake fake;
  const auto [access, refresh] = fake.issue_tokens();
  testing::TempDir dir;
  const fs::path endpoints = dir / "endpoints.json";
  std::ofstream(endpoints) << fake.endpoints().dump();
  const Json who = {{"accessToken", access}, {"deviceId", fakes::XunleiFake::device_sign()}};
  const std::string root = fake.add_foreign_share("SHC", "pw");
  fake.add_file(root, "a.txt");

  Json args = who;
  // passCode is empty, so the link's pwd parameter is the only place in the arguments where the
  // share's code "pw" appears.
  args.update({{"shareUrl", "https://pan.example/s/SHC?pwd=pw"}, {"passCode", ""}, {"parentId", ""}});
  const CmdRun saved = lumdra_cmd(endpoints, "xunlei_transfer", args);
  EXPECT_EQ(saved.out, R"({"success":true,"message":null,"restored_count":1,"restore_status":"RESTORE_COMPLETE"})");
  args["knownIds"] = Json::array();  // shareParentId left out: the whole share
  const CmdRun synced = lumdra_cmd(endpoints, "xunlei_sync_share", args);
  ASSERT_EQ(synced.status, 0) << synced.out;
  EXPECT_EQ(Json::parse(synced.out)["sync_type"], "no_update");  // a.txt is there already

  fs::create_directories(dir / "up" / "sub");
  std::ofstream(dir / "up" / "sub" / "abc.txt") << "abc";
  const CmdRun gcid = lumdra_cmd(endpoints, "xunlei_file_gcid", {{"filePath", (dir / "up" / "sub" / "abc.txt").string()}});
  EXPECT_EQ(gcid.out, R"({"gcid":"0D3CED9BEC10A777AEC23CCC353A8C08A633045E","size":"3"})");
  // dirName starts with the walked folder's own name, giving "up/sub", while path stays the full
  // path of the file.
  const CmdRun walked = lumdra_cmd(endpoints, "xunlei_walk_dir", {{"dir", (dir / "up").string()}});
  EXPECT_EQ(walked.out, Json::array({{{"path", (dir / "up" / "sub" / "abc.txt").string()}, {"dirName", "up/sub"}}}).dump());

  // The multipart upload over TLS, trusting the test CA named by LUMDRA_CA_FILE.
  testing::ObjectStoreCa ca;
  ASSERT_TRUE(ca.ok()) << "openssl could not make the test certificates";
  fakes::XunleiObjectStore store(ca.tls());
  const std::string file = (dir / "up" / "sub" / "abc.txt").string();
  const Json upload = {{"accessKeyId", "AKID-test"}, {"accessKeySecret", "secret-test"}, {"securityToken", "sts-token"},
                       {"bucket", "bkt"}, {"endpoint", store.endpoint()}, {"key", "k/abc.txt"}, {"filePath", file}};
  // The same upload runs first without LUMDRA_CA_FILE and must fail at its first request, so the
  // later success is owed to the named CA.
  const CmdRun untrusted = lumdra_cmd(endpoints, "xunlei_oss_multipart_upload", upload);
  EXPECT_EQ(untrusted.status, 1);
  EXPECT_TRUE(untrusted.out.starts_with("OSS init 请求失败: ")) << untrusted.out;
  // Standard error is merged into the output here, because the progress event is looked for in it
  // and the two secrets must be absent from the log lines too.
  const CmdRun uploaded = lumdra_cmd(endpoints, "xunlei_oss_multipart_upload", upload,
                                     "LUMDRA_CA_FILE='" + ca.path("ca.pem") + "' ", "&1");
  ASSERT_EQ(uploaded.status, 0) << uploaded.out;
  EXPECT_NE(uploaded.out.find(R"({"event":"xunlei-upload-progress","payload":{"file_path":")" + file +
                              R"(","percentage":100.0,"total":3,"uploaded":3}})"),
            std::string::npos)
      << uploaded.out;
  // The store files an object under bucket and key: "bkt" and "k/abc.txt" become "/bkt/k/abc.txt".
  EXPECT_EQ(store.objects().at("/bkt/k/abc.txt"), "abc");
  // Neither the key secret nor the security token reaches a log line.
  EXPECT_EQ(uploaded.out.find("secret-test"), std::string::npos) << uploaded.out;
  EXPECT_EQ(uploaded.out.find("sts-token"), std::string::npos) << uploaded.out;
}

}  // namespace
}  // namespace lumdra
