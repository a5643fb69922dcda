// The HTTP commands through the real dispatcher, run by lumdra-cmd.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "fakes/raw_http_server.hpp"

namespace lumdra::http {
namespace {

using fakes::RawHttpServer;
using fakes::RecordedRequest;
using fakes::respond;

// The status stays -1 when the pipe could not be opened or the process did not exit normally,
// which no exit code from 0 to 255 can be mistaken for.
struct CmdRun {
  int status = -1;
  std::string out;
};

// Runs lumdra-cmd with `args` (already shell-quoted).
CmdRun lumdra_cmd(const std::string& args) {
  // The shell joins error output to standard output, so `out` holds replies and error texts alike.
  // The cases tell them apart by status.
  const std::string command = std::string(LUMDRA_BUILD_DIR) + "/lumdra-cmd " + args + " 2>&1";
  CmdRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, n);
  // Comes after the pipe has been read to its end, so the child cannot block on a full pipe while
  // pclose waits for it. The wait status is not yet the exit code; the macros below extract it.
  const int rc = pclose(pipe);
  run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  return run;
}

// Single quotes keep the shell away from the double quotes and backslashes in JSON. The text
// itself must hold no single quote, which would end the quoting.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

TEST(HttpCommands, HttpRequestAnswersWithTheRecord) {
  RawHttpServer server([](const RecordedRequest&) {
    return respond(201, {{"Content-Type", "application/json"}, {"Set-Cookie", "a=1"}}, "{\"ok\":true}");
  });
  // Holds the unknown member `extra`, which must be ignored, and a cookie with a tab, which
  // arrives as a blank even though preserveRawCookie is true.
  const Json args = {{"request",
                      {{"method", "POST"},
                       {"url", server.url("/api")},
                       {"headers", {{"Cookie", "a=1;\tb=2"}, {"Content-Type", "application/json"}}},
                       {"body", "{}"},
                       {"timeout", 5000},
                       {"abort_signal", "r-1"},
                       {"extra", "ignored"}}},
                     {"preserveRawCookie", true}};
  const CmdRun run = lumdra_cmd("http_request " + quoted(args.dump()));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out,
            R"({"status":201,"headers":{"content-type":"application/json","set-cookie":"a=1","content-length":"11"},)"
            R"("body":"{\"ok\":true}","set_cookies":["a=1"]})");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(*seen[0].header("Cookie"), "a=1; b=2");
  EXPECT_EQ(seen[0].body, "{}");
}

TEST(HttpCommands, ArgumentErrorsNameTheField) {
  struct Case {
    Json args;
    std::string error;
  };
  const std::string prefix = "invalid args `request` for command `http_request`: ";
  // Rows that fail while the arguments are read carry the prefix. The last row has well-formed
  // arguments and is refused for its method when the request is run, so its text stands alone.
  const Case cases[] = {
      {{{"request", {{"method", "GET"}, {"url", "http://127.0.0.1:1/"}}}}, prefix + "missing field `headers`"},
      {{{"request", {{"url", "u"}, {"headers", Json::object()}}}}, prefix + "missing field `method`"},
      {{{"request", {{"method", "GET"}, {"url", 5}, {"headers", Json::object()}}}},
       prefix + "invalid type: integer `5`, expected a string"},
      {{{"request", {{"method", "GET"}, {"url", "u"}, {"headers", {{"A", 1}}}}}},
       prefix + "invalid type: integer `1`, expected a string"},
      {{{"request", {{"method", "GET"}, {"url", "u"}, {"headers", Json::object()}, {"timeout", -1}}}},
       prefix + "invalid value: integer `-1`, expected u64"},
      {{{"request", "GET"}}, prefix + "invalid type: string \"GET\", expected struct HttpRequest"},
      {{{"request", {{"method", "POST"}, {"url", "u"}, {"headers", Json::object()}, {"body_encoding", "hex"}}}},
       prefix + "unknown variant `hex`, expected `base64`"},
      {{{"request", {{"method", "get"}, {"url", "u"}, {"headers", Json::object()}}}}, "Unsupported HTTP method"},
  };
  for (const auto& c : cases) {
    const CmdRun run = lumdra_cmd("http_request " + quoted(c.args.dump()));
    EXPECT_EQ(run.status, 1) << c.args.dump();
    EXPECT_EQ(run.out, c.error);
  }
  // Aborting an id that nobody holds is no error, and a command without a result prints null.
  const CmdRun abort = lumdra_cmd("http_abort " + quoted(R"({"requestId":"nobody"})"));
  EXPECT_EQ(abort.status, 0);
  EXPECT_EQ(abort.out, "null");
}

TEST(HttpCommands, EndpointsFileRedirectsTheNetworkTest) {
  RawHttpServer server([](const RecordedRequest&) { return respond(200, {}, "up"); });
  // The port in the name keeps test runs at the same time apart, since two live servers cannot
  // hold the same port.
  const auto file = std::filesystem::temp_directory_path() / ("lumdra-endpoints-" + std::to_string(server.port()) + ".json");
  {
    // The inner scope closes the stream, so the text is written out before lumdra-cmd opens the
    // file.
    std::ofstream out(file);
    out << Json{{"roles", {{"maker_site", server.url("")}}}}.dump();
  }
  const CmdRun run = lumdra_cmd("--endpoints " + quoted(file.string()) + " test_network_connectivity");
  // Removed before the checks, because a failing ASSERT would leave the case and the file behind.
  std::filesystem::remove(file);
  ASSERT_EQ(run.status, 0) << run.out;
  const Json reply = Json::parse(run.out);
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["url"], server.url("/wp-json/lumdra/v1/test"));
  EXPECT_EQ(reply["status_code"], 200);
  EXPECT_TRUE(reply["error"].is_null());
  ASSERT_EQ(server.requests().size(), 1u);

  const CmdRun bad = lumdra_cmd("--endpoints /nonexistent/endpoints.json test_network_connectivity");
  // Status 2 sets an unreadable endpoints file apart from a command that ran and failed, which
  // gives 1.
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.out.find("cannot read"), std::string::npos) << bad.out;
}

}  // namespace
}  // namespace lumdra::http
