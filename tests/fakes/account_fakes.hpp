// Loopback fakes of the drives' account services: the Quark and UC CAS QR
// service with the drive web pages that plant cookies, and the Baidu
// passport (JSONP), drive, PCS and open-platform hosts. Each fake keeps the
// state of its sign-ins, records every request it receives, and can be told
// to answer a path with given bodies, to stall, or to fail it.
//
// Control paths for out-of-process callers (lumdra-fake): GET
// /__fake/requests answers the recorded requests as JSON; POST
// /__fake/queue?path=P queues the request body as the next answer to P.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "fakes/recorded_request.hpp"

namespace lumdra::fakes {

// PEM files of the server certificate and its key; the fake then speaks TLS.
struct TlsFiles {
  std::string cert_file;
  std::string key_file;
};

struct FakeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class AccountFake {
 public:
  virtual ~AccountFake();
  AccountFake(const AccountFake&) = delete;
  AccountFake& operator=(const AccountFake&) = delete;

  int port() const { return port_; }
  // "http(s)://<host>:<port>"
  std::string address(std::string_view host = "127.0.0.1") const;
  // {"roles": {...}}: the endpoints override that points the service's roles here.
  virtual Json endpoints() const = 0;

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;

  // The next answer to `path` is 200 with exactly this body; queued bodies
  // go out one per request before the fake's own behaviour resumes.
  void queue(std::string path, std::string body);
  // Answers to `path` wait this long first (less when the fake stops).
  void delay(std::string path, std::chrono::milliseconds wait);
  // Requests to `path` are redirected to a closed port, so they get no response.
  void fail(std::string path);
  void stop();

 protected:
  explicit AccountFake(const TlsFiles* tls);
  // Binds and starts serving; derived constructors call it last.
  void start();
  // The fake's own answer; runs on a server thread, under no lock.
  virtual FakeReply answer(const RecordedRequest& request) = 0;
  // Guards the derived fake's state.
  std::mutex& state_mutex() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  bool tls_ = false;
};

// The Quark or UC account service and drive web pages.
struct CasQrOptions {
  std::string account_role;  // "quark_account" / "uc_account"
  std::string web_role;      // "quark_pan" / "uc_pan"
  std::string client_id;     // a token request with another client_id is refused
  std::string token = "qr-token-1";
  std::string ticket = "service-ticket-1";
  int waiting_polls = 1;     // status polls per token answered "not yet confirmed"
  // The account-info API of the web host names this user for a cookie with __pus.
  std::string nickname = "fake-user";
  // Set-Cookie values of each cookie-visit path, in order.
  std::map<std::string, std::vector<std::string>> visit_cookies;

  static CasQrOptions quark();
  static CasQrOptions uc();
};

class CasQrFake : public AccountFake {
 public:
  explicit CasQrFake(CasQrOptions options, const TlsFiles* tls = nullptr);
  ~CasQrFake() override;
  Json endpoints() const override;
  const CasQrOptions& options() const { return options_; }

 private:
  FakeReply answer(const RecordedRequest& request) override;
  CasQrOptions options_;
  std::map<std::string, int> polls_;  // per token
};

// The Baidu passport, drive web, PCS and open-platform hosts, told apart by
// name: passport.<domain>, pan.<domain>, pcs.<domain>, openapi.<domain>
// (names under "localhost" reach 127.0.0.1 without a resolver).
struct BaiduAccountOptions {
  std::string domain = "baidu.localhost";
  // Web QR sign-in.
  std::string sign = "qr-sign-1";
  std::string qr_bduss = "bduss-from-qr";
  int waiting_polls = 1;  // channel polls per sign answered "waiting"
  // Cookie completion: the STOKEN the PCS plants for a request carrying BDUSS.
  std::string pcs_stoken = "pcs-stoken";
  std::string passport_stoken = "passport-stoken";
  // Open platform.
  std::string app_key;  // expected client_id; "" accepts any
  std::string secret;   // expected client_secret; "" accepts any
  std::string device_code = "device-code-1";
  std::string user_code = "A1B2C3D4";
  int pending_polls = 1;  // token polls answered "authorization_pending"
  std::string access_token = "access-token-1";
  std::string refresh_token = "refresh-token-1";
  std::int64_t expires_in = 2592000;
  std::int64_t uk = 1234567890;
  std::string name = "fake-baidu-user";
};

class BaiduAccountFake : public AccountFake {
 public:
  explicit BaiduAccountFake(BaiduAccountOptions options = {}, const TlsFiles* tls = nullptr);
  ~BaiduAccountFake() override;
  Json endpoints() const override;
  std::string host_of(std::string_view role) const;  // "passport", "pan", "pcs", "openapi"
  const BaiduAccountOptions& options() const { return options_; }

 private:
  FakeReply answer(const RecordedRequest& request) override;
  FakeReply passport_login(const RecordedRequest& request);
  FakeReply oauth_token(const RecordedRequest& request);
  BaiduAccountOptions options_;
  std::map<std::string, int> channel_polls_;  // per sign
  int token_polls_ = 0;
  std::vector<std::string> issued_access_;   // access tokens the user-info call accepts
  std::vector<std::string> issued_refresh_;
};

}  // namespace lumdra::fakes
