/*
 * Checks what the connectivity probe reports for a good reply, for other statuses and for a reply
 * that comes too late, and which address the command form asks. The first case calls
 * probe_connectivity with its own time limit for each path of a scripted server. The second points
 * the maker_site role at such a server, runs the command and resets the endpoints before any check
 * on the result can leave the case.
 */
#include "http/network_connectivity.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/raw_http_server.hpp"
#include "http/endpoints.hpp"

namespace lumdra::http {
namespace {

using fakes::RawHttpServer;
using fakes::RecordedRequest;
using fakes::ScriptedResponse;
using fakes::respond;
using namespace std::chrono_literals;

TEST(NetworkConnectivity, ReportsTheOutcomeOfEachReply) {
  RawHttpServer server([](const RecordedRequest& r) {
    if (r.target == "/ok") return respond(200, {}, "fine");
    if (r.target == "/empty") return respond(204, {}, "");
    if (r.target == "/moved") return respond(301, {}, "moved away");
    ScriptedResponse slow = respond(200, {}, "late");
    slow.delay_before_head = 5s;
    return slow;
  });
  const auto ok = probe_connectivity(server.url("/ok"), 2s);
  EXPECT_TRUE(ok.success);
  EXPECT_EQ(ok.status_code, 200);
  EXPECT_EQ(ok.error, std::nullopt);
  EXPECT_LT(ok.response_time_ms, 2000u);

  // Success is narrower than the 2xx range: 204 counts as a failure. Its error is the empty body,
  // which is not the same as having no error.
  const auto empty = probe_connectivity(server.url("/empty"), 2s);
  EXPECT_FALSE(empty.success);
  EXPECT_EQ(empty.status_code, 204);
  EXPECT_EQ(empty.error, "");

  // The reply has no Location, so there is no hop to follow and the 301 is reported as it stands.
  const auto moved = probe_connectivity(server.url("/moved"), 2s);
  EXPECT_FALSE(moved.success);
  EXPECT_EQ(moved.status_code, 301);
  EXPECT_EQ(moved.error, "moved away");

  const auto slow = probe_connectivity(server.url("/slow"), 300ms);
  EXPECT_FALSE(slow.success);
  EXPECT_EQ(slow.status_code, std::nullopt);
  ASSERT_TRUE(slow.error.has_value());
  // The first letter is left out so that both "Timed out" and "timed out" match.
  EXPECT_NE(slow.error->find("imed out"), std::string::npos) << *slow.error;
  // Leaves 10 ms of slack below the 300 ms limit. The upper bound lies far under the server's 5 s,
  // so the limit must have ended the wait.
  EXPECT_GE(slow.response_time_ms, 290u);
  EXPECT_LT(slow.response_time_ms, 2000u);

  const Json j = moved;
  EXPECT_EQ(j.dump(), R"({"success":false,"url":")" + server.url("/moved") +
                          R"(","status_code":301,"error":"moved away","response_time_ms":)" +
                          std::to_string(moved.response_time_ms) + "}");
  const Json none = slow;
  EXPECT_TRUE(none["status_code"].is_null());
}

TEST(NetworkConnectivity, TheCommandAsksTheMakerSite) {
  RawHttpServer server([](const RecordedRequest&) { return respond(200, {}, "{}"); });
  ASSERT_TRUE(override_endpoints({{"roles", {{"maker_site", server.url("")}}}}).ok());
  const auto result = test_network_connectivity();
  reset_endpoints();
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result->success);
  EXPECT_EQ(result->url, server.url("/wp-json/lumdra/v1/test"));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/wp-json/lumdra/v1/test");
}

}  // namespace
}  // namespace lumdra::http
