// The command host as a user runs it: one call per process, or JSON lines.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "fakes/range_server.hpp"

namespace {

namespace fs = std::filesystem;
using lumdra::Json;

// What one shell run of the tool gave back: its exit status and its stdout as raw bytes. A status
// of -1 means the run did not end in a normal exit.
struct Output {
  int status = -1;
  std::string out;
};

// Makes one shell word of any text. A single quote cannot be escaped inside single quotes, so each
// one closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class LumdraCmd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. Tests within one process
    // share the name, so TearDown has to empty it for the next one.
    home_ = fs::temp_directory_path() / ("lumdra-cmd-test-" + std::to_string(::getpid()));
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }

  // Runs the tool through the shell and collects stdout until it closes. The args go into the
  // command line as they are, so callers must pass JSON and paths through quote(). With no
  // input_file the tool inherits the test's own stdin.
  Output run(const std::string& args, const std::string& input_file = "") {
    // LUMDRA_BUILD_DIR has to be a string literal macro, since it is joined to its neighbours at
    // compile time. Setting XDG_DATA_HOME for this one command moves the app data under home_.
    std::string cmd = "XDG_DATA_HOME=" + quote(home_.string()) + " " LUMDRA_BUILD_DIR "/lumdra-cmd " + args;
    if (!input_file.empty()) cmd += " < " + quote(input_file);
    cmd += " 2>/dev/null";
    Output r;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = ::pclose(p);
    // pclose returns a wait status, not an exit code: an exit with 1 must be unpacked by
    // WEXITSTATUS before it can be compared with 1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }

  fs::path home_;
};

// A reply is printed as JSON, so strings keep their quotes, while an error is printed as bare text
// with status 1. Both go to stdout, as run() discards stderr.
TEST_F(LumdraCmd, PrintsTheReplyOrTheErrorTextWithTheExitStatus) {
  struct Case {
    std::string name, args;
    int status;
    std::string out;
  } cases[] = {
      {"file_exists", R"({"path":"/tmp"})", 0, "true\n"},
      {"calculate_file_md5", R"({"fileData":[97,98,99]})", 0, "\"900150983cd24fb0d6963f7d28e17f72\"\n"},
      {"get_app_data_dir", "", 0, "\"" + (home_ / "com.lumdra.app").string() + "\"\n"},
      {"no_such_command", "{}", 1, "Command no_such_command not found\n"},
      {"file_exists", R"({"path":true})", 1,
       "invalid args `path` for command `file_exists`: invalid type: boolean `true`, expected a string\n"},
      {"read_text_file", R"({"path":"/nonexistent/file"})", 1,
       "读取文件失败: No such file or directory (os error 2)\n"},
  };
  for (const auto& c : cases) {
    // An empty args string leaves the argument out altogether, which differs from passing an empty
    // word; get_app_data_dir is called that way here.
    Output r = run(c.name + (c.args.empty() ? "" : " " + quote(c.args)));
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
}

TEST_F(LumdraCmd, SealedTextsOpenOnlyUnderTheSameUsersKey) {
  Output sealed = run("dpapi_encrypt " + quote(R"({"plaintext":"账号 cookie 🍪"})"));
  ASSERT_EQ(sealed.status, 0);
  // Only the newline is cut off. The quotes and escapes stay, so the blob can be spliced into the
  // next request as a ready JSON value.
  const std::string blob = sealed.out.substr(0, sealed.out.size() - 1);  // a JSON string
  Output opened = run("dpapi_decrypt " + quote("{\"ciphertext\":" + blob + "}"));
  EXPECT_EQ(opened.out, "\"账号 cookie 🍪\"\n");
  EXPECT_TRUE(fs::exists(home_ / "com.lumdra.app" / ".keys" / "seal.key"));

  fs::remove_all(home_ / "com.lumdra.app");  // another key from now on
  Output other = run("dpapi_decrypt " + quote("{\"ciphertext\":" + blob + "}"));
  // The same ciphertext that opened a moment ago must now fail, which shows that the result
  // depends on the key file and not on the blob alone.
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.out, "CryptUnprotectData 调用失败\n");
}

// Runs `lumdra-cmd --serve` on the lines of `input`, its answers to
// `output`; the child's peak memory in KiB and its run time.
struct ServeRun {
  // Stays at -1 when the fork or the wait fails, so a caller asking for status 0 also catches a
  // child that never ran.
  int status = -1;
  long peak_kib = 0;
  std::chrono::milliseconds took{0};
};
ServeRun serve_measured(const fs::path& home, const fs::path& input, const fs::path& output) {
  ServeRun run;
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  // The child leaves only by exec or _exit. A plain exit would run the test process's exit
  // handlers and flush its copied stdio buffers a second time. Status 126 means a redirect file
  // could not be opened, 127 that the exec failed.
  if (pid == 0) {
    const int in = ::open(input.c_str(), O_RDONLY);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || null < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(null, 2);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    ::execl(LUMDRA_BUILD_DIR "/lumdra-cmd", "lumdra-cmd", "--serve", nullptr);
    ::_exit(127);
  }
  int st = 0;
  rusage usage{};
  // wait4 reaps this one child and returns its own resource usage; getrusage with RUSAGE_CHILDREN
  // would mix in the children of earlier cases.
  if (pid < 0 || ::wait4(pid, &st, 0, &usage) != pid) return run;
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  // Linux gives ru_maxrss in KiB, hence the field's unit and the division by 1024 where it is
  // checked.
  run.peak_kib = usage.ru_maxrss;
  return run;
}

TEST_F(LumdraCmd, ServePaintsAThemePreviewOfATenMebibyteTitleInBoundedMemoryAndTime) {
  std::string cjk;
  // Each character takes 3 bytes, so the full 30 MiB is reserved at once and the loop never has to
  // reallocate.
  cjk.reserve(3 * 10485760);
  for (std::size_t i = 0; i < 10485760; ++i) cjk += "\xE6\xA0\x87";  // 标: 30 MiB of UTF-8
  // In each case one field is huge: title as ASCII, title as 3-byte characters, or file name. The
  // expected cut counts characters, not bytes: 2048 of them, which is 2048 bytes of ASCII but 3 *
  // 2048 = 6144 bytes of CJK.
  const struct {
    const char* what;
    std::string title, cut, file;
  } cases[] = {
      {"10 MiB of ASCII", std::string(10 * 1024 * 1024, 'T'), std::string(2048, 'T'), "a.txt"},
      {"10 Mi CJK characters", cjk, cjk.substr(0, 3 * 2048), "a.txt"},
      {"a file name of 10 Mi CJK characters", "标题", "标题", cjk + ".txt"},
  };
  // The cases hold their own copies, so this gives back a further 30 MiB. It matters for the
  // measurement: on Linux the peak reported for a child also covers the pages it shared with this
  // process between fork and exec.
  cjk.clear();
  cjk.shrink_to_fit();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path input = home_ / "preview.jsonl";
    const fs::path output = home_ / "preview.out";
    {
      // The inner scope closes the stream, and so flushes the whole request, before the child
      // opens the file.
      std::ofstream in(input);
      in << R"({"id":1,"cmd":"generate_theme_preview","args":{"title":")" << c.title
         << R"(","files":[")" << c.file << R"(","资料"],"enableWatermark":true,"watermarkText":")" << std::string(1024 * 1024, 'W')
         << R"(","theme":"mac"}})" << "\n";
    }
    const ServeRun run = serve_measured(home_, input, output);
    ASSERT_EQ(run.status, 0);
    std::ifstream answers(output);
    std::string line;
    std::optional<Json> reply;
    // Picks the reply with id 1 out of whatever lines were printed. Parsing without exceptions
    // turns a bad line into a discarded value, which is no object and is passed over.
    while (std::getline(answers, line)) {
      auto j = Json::parse(line, nullptr, false);
      if (j.is_object() && j.value("id", 0) == 1) reply = std::move(j);
    }
    ASSERT_TRUE(reply);
    ASSERT_EQ((*reply)["ok"], true) << (*reply)["value"];
    // The answer carries the title as far as a picture can show it.
    EXPECT_EQ((*reply)["value"]["title"], c.cut);
    EXPECT_EQ((*reply)["value"]["success"], true);
    // Generous bounds for a loaded machine (the goal is far under both): the
    // call line itself is held, the decoded copy of a title or name is not.
    EXPECT_LT(run.peak_kib / 1024, 100) << "peak MiB";
    EXPECT_LT(run.took, std::chrono::seconds(10));
  }
}

TEST_F(LumdraCmd, ServeAnswersEveryLineByIdAndFlagsBadLines) {
  const fs::path input = home_ / "input.jsonl";
  std::ofstream(input) << R"({"id":1,"cmd":"file_exists","args":{"path":"/"}})" "\n"
                       << R"({"id":"two","cmd":"get_app_data_dir"})" "\n"
                       << "\n"
                       << R"({"id":3,"cmd":"no_such_command","args":{}})" "\n"
                       << "not json\n"
                       << R"({"id":5,"cmd":"file_slice_md5","args":{"filePath":"/etc/hostname","length":1}})" "\n";
  // Six lines go in and five answers are expected: the blank line gets none, and the line that is
  // not JSON is answered with a null id because it has no id to return.
  Output r = run("--serve", input.string());
  EXPECT_EQ(r.status, 0);
  std::istringstream lines(r.out);
  std::string line;
  std::set<std::string> seen;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    auto j = Json::parse(line);
    // dump() keeps the JSON type visible, so the string id appears as "two" with its quotes and
    // could not be confused with a bare value.
    seen.insert(j["id"].dump());
    if (j["id"] == 1) {
      EXPECT_EQ(j["value"], true);
    }
    if (j["id"] == "two") {
      EXPECT_EQ(j["value"], (home_ / "com.lumdra.app").string());
    }
    if (j["id"] == 3) {
      EXPECT_EQ(j["value"], "Command no_such_command not found");
    }
    if (j["id"].is_null()) {
      EXPECT_FALSE(j["ok"]);
    }
    if (j["id"] == 5) {
      EXPECT_FALSE(j["ok"]);
      EXPECT_EQ(j["value"],
                "invalid args `offset` for command `file_slice_md5`: command file_slice_md5 missing required key offset");
    }
  }
  // The set alone would hide an id answered twice, so the number of lines is checked as well.
  // Neither check depends on the order of the replies.
  EXPECT_EQ(count, 5);
  EXPECT_EQ(seen, (std::set<std::string>{"1", "\"two\"", "3", "null", "5"}));
}

TEST_F(LumdraCmd, ServeRefusesArgumentsNestedTooDeeplyAndGoesOn) {
  const fs::path input = home_ / "deep.jsonl";
  // Well-formed JSON, 50,000 arrays deep in only 100,000 characters, so it is the depth and not
  // the size or the syntax that gets refused.
  const std::string deep = std::string(50'000, '[') + std::string(50'000, ']');
  std::ofstream(input) << R"({"id":1,"cmd":"calculate_file_md5","args":{"fileData":)" << deep << R"(,"x":1}})" "\n"
                       << R"({"id":2,"cmd":"file_exists","args":{"path":"/","unread":)" << deep << R"(}})" "\n"
                       << R"({"id":3,"cmd":"file_exists","args":{"path":"/"}})" "\n";
  Output r = run("--serve", input.string());
  EXPECT_EQ(r.status, 0);
  std::map<int, Json> replies;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    auto j = Json::parse(line);
    // get<int> throws on a null id, so a line the host could not tie to its request fails the test
    // here.
    replies[j["id"].get<int>()] = j;
  }
  ASSERT_EQ(replies.size(), 3u) << r.out;
  EXPECT_EQ(replies[1]["value"],
            "invalid args `fileData` for command `calculate_file_md5`: JSON nested deeper than 128 levels");
  EXPECT_EQ(replies[2]["value"], true);  // members not read are ignored
  EXPECT_EQ(replies[3]["value"], true);
}

// Lines from a --serve run, each one a JSON object, keyed by id.
std::map<int, Json> replies_by_id(const std::string& out) {
  std::map<int, Json> replies;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    auto j = Json::parse(line, nullptr, false);
    EXPECT_TRUE(j.is_object()) << "not a reply line: " << line;
    // Ids that are not integers are left out, and a repeated id keeps its last reply. Callers
    // therefore compare the size of the map with the number of calls.
    if (j.is_object() && j["id"].is_number_integer()) replies[j["id"].get<int>()] = j;
  }
  return replies;
}

TEST_F(LumdraCmd, ServeCancelsItsDownloadsAndExitsWhenItsInputCloses) {
  // A link that would take half a minute: one part sent a block a second.
  lumdra::fakes::RangeServer server(std::string(8u << 20, 'x'), {.block_delay = std::chrono::seconds(1)});
  const fs::path target = home_ / "dl" / "file.bin";
  const Json call = {{"id", 1},
                               {"cmd", "download_file_chunked"},
                               {"args", {{"url", server.url()}, {"filePath", target.string()}, {"expectedSize", 8u << 20}}}};
  // The second call has no newline of its own; the printf in the shell command adds it.
  const std::string lines = call.dump() + "\n" + R"({"id":2,"cmd":"file_exists","args":{"path":"/"}})";
  // The input stays open until the download is under way, then closes.
  const std::string cmd = "(printf '%s\\n' " + quote(lines) + "; sleep 2) | XDG_DATA_HOME=" + quote(home_.string()) +
                          " " LUMDRA_BUILD_DIR "/lumdra-cmd --serve 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  // A pipeline's status is that of its last command, so this is the exit status of lumdra-cmd and
  // not of the printf and sleep feeding it.
  const int status = ::pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto replies = replies_by_id(out);
  EXPECT_EQ(replies[1]["value"], "下载已取消");
  EXPECT_EQ(replies[2]["value"], true);
  EXPECT_FALSE(fs::exists(target));
  // is_empty throws if the directory does not exist, so this also relies on the download having
  // created dl before it was cancelled.
  EXPECT_TRUE(fs::is_empty(target.parent_path())) << "no partial file left";
}

TEST_F(LumdraCmd, ServeWritesOnlyRepliesAndRefusesNamesThatAreNoText) {
  const fs::path endpoints = home_ / "endpoints.json";
  // Sends the role to port 1 on loopback, so the twenty calls below fail to connect at once and
  // need no outside network.
  std::ofstream(endpoints) << R"({"roles":{"baidu_pan":"http://127.0.0.1:1"}})";
  const fs::path input = home_ / "mixed.jsonl";
  {
    std::ofstream lines(input, std::ios::binary);
    for (int id = 1; id <= 20; ++id) {
      lines << R"({"id":)" << id << R"(,"cmd":"get_baidu_bdstoken","args":{"cookie":"c"}})" "\n";
    }
    // Two kinds of command name that are no text: here an escaped lone surrogate, on the next line
    // raw bytes that are not UTF-8. Both lines carry a readable id, and the refusals are expected
    // under it.
    lines << R"({"id":21,"cmd":"\ud800","args":{}})" "\n"
          << "{\"id\":22,\"cmd\":\"\xff\xfe\"}\n"
          << R"({"id":23,"cmd":"file_exists","args":{"path":"/"}})" "\n";
  }
  // The endpoints file may follow the mode flag.
  Output r = run("--serve --endpoints " + quote(endpoints.string()), input.string());
  EXPECT_EQ(r.status, 0);
  auto replies = replies_by_id(r.out);
  // replies_by_id has already failed the test for any stdout line that is not a JSON object. With
  // 23 distinct ids as well, each call has its answer.
  ASSERT_EQ(replies.size(), 23u) << r.out;
  for (int id = 1; id <= 20; ++id) {
    EXPECT_FALSE(replies[id]["ok"]);
    EXPECT_TRUE(replies[id]["value"].get<std::string>().starts_with("发送请求失败: ")) << replies[id];
  }
  for (int id : {21, 22}) {
    EXPECT_FALSE(replies[id]["ok"]);
    EXPECT_TRUE(replies[id]["value"].get<std::string>().starts_with("invalid request: ")) << replies[id];
  }
  EXPECT_EQ(replies[23]["value"], true);
}

TEST_F(LumdraCmd, AnEndpointsFileIsReadBeforeOrAfterTheModeFlag) {
  const fs::path bad = home_ / "bad.json";
  std::ofstream(bad) << R"({"roles":{"no_such_role":"http://127.0.0.1:1"}})";
  const fs::path empty = home_ / "empty.jsonl";
  // With empty input a host that wrongly accepted the bad file would end at once, so the test
  // would fail on the status instead of hanging.
  std::ofstream(empty) << "";
  for (const std::string& args : {"--endpoints " + quote(bad.string()) + " --serve",
                                  "--serve --endpoints " + quote(bad.string()),
                                  "file_exists --endpoints " + quote(bad.string()) + " '{\"path\":\"/\"}'"}) {
    // Status 2 marks a start that was refused, as against 1 for a command that ran and failed.
    EXPECT_EQ(run(args, empty.string()).status, 2) << args;
  }
  const fs::path good = home_ / "good.json";
  std::ofstream(good) << R"({"roles":{"baidu_pan":"http://127.0.0.1:1"}})";
  // The option stands between the command name and its arguments, and must not be taken for the
  // arguments.
  EXPECT_EQ(run("file_exists --endpoints " + quote(good.string()) + " '{\"path\":\"/\"}'").out, "true\n");
}

}  // namespace
