// What every sign-in flow shares on the wire: a total time-out on each
// request, and TLS verified against the trust anchors it is given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "drives/baidu/baidu_cookie.hpp"
#include "drives/baidu/baidu_oauth.hpp"
#include "drives/baidu/baidu_qr.hpp"
#include "drives/quark/quark_qr.hpp"
#include "drives/support/signin_support.hpp"
#include "fakes/account_fakes.hpp"

namespace lumdra::drives {
namespace {

namespace fs = std::filesystem;
using fakes::BaiduAccountFake;
using fakes::CasQrFake;
using fakes::CasQrOptions;
using testing::EndpointsScope;
using testing::ManualClock;
using testing::test_env;
using namespace std::chrono_literals;

// Each row stalls one path of a local fake for 10 s and runs one sign-in call with a 300 ms
// request limit. The call has to come back with an error made of the step's own prefix and the
// transport's "timed out" text.
TEST(SigninTimeouts, AServiceThatNeverAnswersEndsTheRequest) {
  struct Case {
    std::string name;
    std::string stalled_path;
    std::string prefix;
    std::function<std::string(const DriveHttp&)> run;  // the rejection
  };
  // Captured by reference in the three OAuth rows, so it has to stay in scope for as long as
  // `cases` is run.
  const BaiduOAuthApp app{"k", "s"};
  const Case cases[] = {
      {"quark start", "/cas/ajax/getTokenForQrcodeLogin", "请求失败: ",
       [](const DriveHttp& env) {
         // The store can die with the lambda because only the error text leaves it.
         QrSessionStore store;
         return qr_get_token(kQuarkQr, env, store).error();
       }},
      {"baidu qr start", "/v2/api/getqrcode", "请求失败: ",
       [](const DriveHttp& env) {
         BaiduQrSessionStore store;
         return baidu_qr_start(env, store).error();
       }},
      {"cookie completion", "/v3/login/main/qrbdusslogin", "调用登录API失败: ",
       [](const DriveHttp& env) { return complete_baidu_cookie(env, "b").error(); }},
      {"device code", "/oauth/2.0/device/code", "device/code 请求失败: ",
       [&](const DriveHttp& env) { return oauth_device_code(env, app).error(); }},
      {"token poll", "/oauth/2.0/token", "token 轮询请求失败: ",
       [&](const DriveHttp& env) { return oauth_poll_token("d", env, app).error(); }},
      {"token refresh", "/oauth/2.0/token", "refresh 请求失败: ",
       [&](const DriveHttp& env) { return oauth_refresh_token("r", env, app).error(); }},
  };
  for (const auto& c : cases) {
    // New fakes for each row keep a delay set for one path from slowing the next row.
    CasQrFake quark(CasQrOptions::quark());
    BaiduAccountFake baidu;
    Json roles = quark.endpoints();
    // The scope takes a single endpoints object, so the Baidu roles are merged into the Quark one.
    // On an equal role name, update() would let the Baidu entry win.
    roles["roles"].update(baidu.endpoints()["roles"]);
    EndpointsScope scope(roles);
    // The table does not say which service owns a path, so both fakes are given the delay.
    quark.delay(c.stalled_path, 10s);
    baidu.delay(c.stalled_path, 10s);
    ManualClock clock;
    const auto began = std::chrono::steady_clock::now();
    const std::string error = c.run(test_env(clock, 300ms));
    // The bound lies between the 300 ms limit and the 10 s delay: a request that waited for the
    // reply would overrun it, while a slow machine still has room. It is measured on the real
    // clock, since the delay runs in real time.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << c.name;
    EXPECT_TRUE(error.starts_with(c.prefix)) << c.name << ": " << error;
    EXPECT_NE(error.find("timed out"), std::string::npos) << c.name << ": " << error;
  }
}

// A time-out during polling must be an error of that one check and leave the session usable for
// the next.
TEST(SigninTimeouts, AStalledQuarkCheckRejectsAndTheSessionStays) {
  CasQrFake fake(CasQrOptions::quark());
  EndpointsScope scope(fake.endpoints());
  ManualClock clock;
  QrSessionStore store;
  const DriveHttp env = test_env(clock, 300ms);
  const auto start = qr_get_token(kQuarkQr, env, store);
  ASSERT_TRUE(start.ok() && start->success);
  // Set only after the start has succeeded, so the check is the request that stalls.
  fake.delay("/cas/ajax/getServiceTicketByQrcodeToken", 10s);
  const auto check = qr_check_status(kQuarkQr, *start->session_id, env, store);
  ASSERT_FALSE(check.ok());
  EXPECT_TRUE(check.error().starts_with("请求失败: ")) << check.error();
  fake.delay("/cas/ajax/getServiceTicketByQrcodeToken", 0ms);
  // Same session id and same store as the failed check: "waiting" shows that the time-out did not
  // drop the session.
  EXPECT_EQ(qr_check_status(kQuarkQr, *start->session_id, env, store)->status, "waiting");
}

// A throw-away CA and a server certificate for 127.0.0.1, made with openssl.
class TestCa {
 public:
  // The process id keeps test programs that run side by side apart. Two objects alive in one
  // process would share the folder, and the first destructor would empty it for both.
  TestCa() : dir_(fs::temp_directory_path() / ("lumdra-test-ca-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
    // The client connects to an IP address, which is matched against the subjectAltName entry. The
    // temporary stream closes at the end of this statement, so the file is complete before openssl
    // reads it.
    std::ofstream(dir_ / "san.ext") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    const std::string d = dir_.string();
    // The steps depend on each other: the CA first, then the server's request, then its signature.
    // With && a failed step ends the chain with a non-zero status, and -nodes leaves the keys
    // without a passphrase so nothing prompts.
    const std::string script =
        "cd '" + d + "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 -subj /CN=lumdra-test-ca && "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1 "
        "-extfile san.ext";
    // The parentheses make the redirection cover the whole chain, not just its last command.
    ok_ = std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
  }
  // Paths handed out by path() are good only while the object lives.
  ~TestCa() { fs::remove_all(dir_); }
  bool ok() const { return ok_; }
  std::string path(const char* name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
  bool ok_ = false;
};

TEST(SigninTls, AQuarkSignInOverTlsTrustsOnlyTheGivenCa) {
  TestCa ca;
  ASSERT_TRUE(ca.ok()) << "openssl could not make the test certificates";
  const fakes::TlsFiles tls{ca.path("server.pem"), ca.path("server.key")};
  CasQrOptions options = CasQrOptions::quark();
  // With no waiting polls the first status check can already answer "success".
  options.waiting_polls = 0;
  CasQrFake fake(options, &tls);
  EndpointsScope scope(fake.endpoints());
  // Over plain HTTP the refusal below would say nothing about trust.
  ASSERT_TRUE(fake.address().starts_with("https://"));
  ManualClock clock;
  QrSessionStore store;

  // The system's trust store does not know the test CA.
  const auto refused = qr_get_token(kQuarkQr, test_env(clock), store);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("请求失败: ")) << refused.error();

  // Replacing `send` is enough to change the trust of the whole flow: the request is const, so a
  // copy gets the CA file and goes on to the ordinary client. The same env must serve the start
  // and the check, as each request carries its own CA setting.
  DriveHttp env = test_env(clock);
  env.send = [&](const http::Request& request) {
    http::Request trusted = request;
    trusted.ca_file = ca.path("ca.pem");
    return http::perform(trusted);
  };
  const auto start = qr_get_token(kQuarkQr, env, store);
  ASSERT_TRUE(start.ok()) << start.error();
  const auto check = qr_check_status(kQuarkQr, *start->session_id, env, store);
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_EQ(check->status, "success");
  ASSERT_TRUE(check->cookies.has_value());
  EXPECT_EQ(check->cookies->at("__pus"), "pus-value");
}

}  // namespace
}  // namespace lumdra::drives
