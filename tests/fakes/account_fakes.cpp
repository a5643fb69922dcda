#include "fakes/account_fakes.hpp"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <set>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "fakes/served_fakes.hpp"
#include "fakes/server_thread.hpp"

namespace lumdra::fakes {
namespace {

// Headers become an array of [name, value] pairs instead of an object, so repeated names are kept.
Json seen_json(const RecordedRequest& r) {
  Json headers = Json::array();
  for (const auto& [name, value] : r.headers) headers.push_back({name, value});
  return Json{{"host", r.host}, {"method", r.method}, {"target", r.target}, {"headers", std::move(headers)}};
}

// The status is 200 here even when the body describes an error, so clients have to read the
// outcome from the JSON.
FakeReply json_reply(const Json& body) {
  return FakeReply{200, {{"Content-Type", "application/json"}}, body.dump()};
}

// A JSONP answer in the request's callback.
FakeReply jsonp_reply(const RecordedRequest& request, const Json& body) {
  // A request with no callback name is answered as callback(...), so the reply is still a
  // well-formed call.
  const std::string callback = request.param("callback").empty() ? "callback" : request.param("callback");
  return FakeReply{200, {{"Content-Type", "text/javascript"}}, callback + "(" + body.dump() + ")"};
}

}  // namespace

struct AccountFake::Impl {
  std::unique_ptr<httplib::Server> server;
  ServerThread listening;
  mutable std::mutex mutex;  // guards everything below
  std::condition_variable stopped_cv;
  bool stopping = false;
  std::vector<RecordedRequest> seen;
  // Bodies wait per path, first in, first out, and each one serves a single request. Delays and
  // failures below stay in force for the fake's whole life.
  std::map<std::string, std::deque<std::string>> queued;
  std::map<std::string, std::chrono::milliseconds> delays;
  std::set<std::string> failing;
  mutable std::mutex state;  // the derived fake's
};

AccountFake::AccountFake(const TlsFiles* tls) : impl_(std::make_unique<Impl>()), tls_(tls != nullptr) {
  if (tls) {
    // The certificate paths are needed only during construction; afterwards just the fact that TLS
    // is on is remembered, for address().
    impl_->server = std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str());
    // Throwing here stops a test at construction instead of leaving it with connections that fail
    // later.
    if (!impl_->server->is_valid()) throw std::runtime_error("account fake: cannot load the TLS certificate");
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
}

AccountFake::~AccountFake() { stop(); }

// Kept apart from the base's mutex, so a derived fake can hold it in answer() without blocking the
// recording of other requests.
std::mutex& AccountFake::state_mutex() const { return impl_->state; }

void AccountFake::start() {
  // The handler runs on the server's threads, possibly several at once, so shared data is touched
  // only under a lock.
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest seen;
    seen.host = host_without_port(req.get_header_value("Host"));
    seen.method = req.method;
    seen.target = req.target;
    seen.path = req.path;
    seen.query = query_pairs(req.target);
    for (const auto& [name, value] : req.headers) {
      // httplib adds these four entries itself; they were not sent by the client and would blur a
      // comparison of headers.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      seen.headers.emplace_back(name, value);
    }
    // The two control paths are handled before recording, so they do not show up in the log and
    // can't be delayed or made to fail. requests() and queue() take the mutex themselves, so it
    // must not be held here.
    if (seen.path == "/__fake/requests") {
      Json all = Json::array();
      for (const auto& r : requests()) all.push_back(seen_json(r));
      res.set_content(all.dump(), "application/json");
      return;
    }
    if (seen.path == "/__fake/queue") {
      queue(seen.param("path"), req.body);
      res.set_content("{}", "application/json");
      return;
    }

    std::optional<std::string> queued;
    bool failing = false;
    std::chrono::milliseconds wait{0};
    {
      // A unique_lock is needed because the timed wait below releases the mutex while it sleeps,
      // which lets other requests be recorded meanwhile.
      std::unique_lock lock(impl_->mutex);
      // Recording comes before the delay, so a test can already see a request whose answer is
      // still being held back.
      impl_->seen.push_back(seen);
      auto& q = impl_->queued[seen.path];
      if (!q.empty()) {
        // The body is taken before the failure check, so a request to a failing path uses up a
        // queued reply although it is not sent.
        queued = std::move(q.front());
        q.pop_front();
      }
      failing = impl_->failing.contains(seen.path);
      if (const auto it = impl_->delays.find(seen.path); it != impl_->delays.end()) wait = it->second;
      // The predicate ends the wait early once stop() has set the flag, so a long delay does not
      // have to run out at shutdown.
      if (wait.count() > 0) impl_->stopped_cv.wait_for(lock, wait, [this] { return impl_->stopping; });
    }
    // A failure is a redirect to a loopback address, not an error status. It returns before
    // answer(), so poll counters and issued tokens stay as they were.
    if (failing) {
      res.status = 302;
      res.set_header("Location", "http://127.0.0.1:1/unreachable");
      return;
    }
    // answer() runs without the base's mutex. A queued body bypasses it altogether, so a queued
    // reply to a poll does not count towards the waiting polls.
    FakeReply reply = queued ? FakeReply{200, {{"Content-Type", "application/json"}}, *queued} : answer(seen);
    res.status = reply.status;
    std::string type = "text/plain";
    for (const auto& [name, value] : reply.headers) {
      // set_content() sets the content type itself, so that header is passed there and not added
      // twice. The others go into a multimap, which lets several Set-Cookie headers survive.
      if (ascii::iequals(name, "content-type")) {
        type = value;
      } else {
        res.headers.emplace(name, value);
      }
    }
    res.set_content(reply.body, type.c_str());
  };
  impl_->server->Get(".*", handle);
  impl_->server->Post(".*", handle);
  // The port is known only from here on, so address() gives a usable result only after start().
  port_ = impl_->listening.start(*impl_->server);
}

void AccountFake::stop() {
  // Both the derived and the base destructor call this; the second call finds nothing running and
  // returns.
  if (!impl_ || !impl_->listening.running()) return;
  {
    std::lock_guard lock(impl_->mutex);
    // Set under the mutex, so a handler about to wait can't miss it. Waiters are woken before the
    // listener stops, so that it need not sit through their delays.
    impl_->stopping = true;
  }
  impl_->stopped_cv.notify_all();
  impl_->listening.stop();
}

std::string AccountFake::address(std::string_view host) const {
  return std::string(tls_ ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port_);
}

std::vector<RecordedRequest> AccountFake::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

std::vector<RecordedRequest> AccountFake::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> out;
  // requests() returns a copy, so its elements can be moved out without touching the log. The
  // comparison is with the path alone, without the query.
  for (auto& r : requests()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

void AccountFake::queue(std::string path, std::string body) {
  std::lock_guard lock(impl_->mutex);
  impl_->queued[std::move(path)].push_back(std::move(body));
}

void AccountFake::delay(std::string path, std::chrono::milliseconds wait) {
  std::lock_guard lock(impl_->mutex);
  impl_->delays[std::move(path)] = wait;
}

void AccountFake::fail(std::string path) {
  std::lock_guard lock(impl_->mutex);
  impl_->failing.insert(std::move(path));
}

// --- Quark and UC -----------------------------------------------------------

CasQrOptions CasQrOptions::quark() {
  CasQrOptions o;
  o.account_role = "quark_account";
  o.web_role = "quark_pan";
  o.client_id = "532";
  // Maps a visited path to the cookies it sets. The cookie from /account/info is the one that the
  // nickname request later demands.
  o.visit_cookies = {
      {"/account/info", {"__pus=pus-value; Path=/; HttpOnly", "__kp=kp-value; Path=/"}},
      {"/", {"__puus=puus-value; Path=/"}},
      {"/api/initialize/getUserState", {"__uid=uid-value; Path=/"}},
  };
  return o;
}

CasQrOptions CasQrOptions::uc() {
  CasQrOptions o;
  o.account_role = "uc_account";
  o.web_role = "uc_pan";
  o.client_id = "381";
  // There is no entry for /api/initialize/getUserState here, so a visit to it gets the plain page
  // without cookies.
  o.visit_cookies = {
      {"/account/info", {"__pus=uc-pus-value; Path=/"}},
      {"/", {"__puus=uc-puus-value; Path=/"}},
  };
  return o;
}

CasQrFake::CasQrFake(CasQrOptions options, const TlsFiles* tls) : AccountFake(tls), options_(std::move(options)) {
  // Must come last and can't move to the base constructor: requests may arrive at once, and they
  // need the derived answer() and its options.
  start();
}

// Stopping here, before the members are destroyed, keeps a running handler from calling answer()
// on a half-destroyed object.
CasQrFake::~CasQrFake() { stop(); }

Json CasQrFake::endpoints() const {
  // Both roles lead to the same server; answer() tells requests apart by path and parameters, not
  // by host.
  return Json{{"roles", {{options_.account_role, address()}, {options_.web_role, address()}}}};
}

FakeReply CasQrFake::answer(const RecordedRequest& request) {
  if (request.path == "/cas/ajax/getTokenForQrcodeLogin") {
    if (request.param("client_id") != options_.client_id || request.param("request_id").empty()) {
      return json_reply({{"status", 50004002}, {"message", "参数错误"}});
    }
    return json_reply(
        {{"status", 2000000}, {"message", "ok"}, {"data", {{"members", {{"token", options_.token}}}}}});
  }
  if (request.path == "/cas/ajax/getServiceTicketByQrcodeToken") {
    const std::string token = request.param("token");
    if (token != options_.token) return json_reply({{"status", 50004002}, {"message", "token无效"}});
    int polls = 0;
    {
      std::lock_guard lock(state_mutex());
      // The old count is used: with waiting_polls at 2, the first two polls see 0 and 1 and are
      // told to wait, and the third gets the ticket. Counts are kept per token, and the lock
      // covers only this step.
      polls = polls_[token]++;
    }
    if (polls < options_.waiting_polls) return json_reply({{"status", 50004001}, {"message", "请扫码"}});
    return json_reply({{"status", 2000000},
                       {"message", "ok"},
                       {"data", {{"members", {{"service_ticket", options_.ticket}}}}}});
  }
  // Only the form with fr=pc asks for the account data and needs the cookie. Without that
  // parameter the same path falls through to the page below, which hands the cookie out.
  if (request.path == "/account/info" && request.param("fr") == "pc") {
    const std::string* cookie = request.header("Cookie");
    if (cookie == nullptr || cookie->find("__pus=") == std::string::npos) {
      return FakeReply{401, {{"Content-Type", "application/json"}}, R"({"success":false,"code":31001,"message":"require login"})"};
    }
    return json_reply({{"success", true}, {"code", 0}, {"data", {{"nickname", options_.nickname}}}});
  }
  // Unknown paths also get this page with status 200, so a mistyped address does not show as an
  // error here.
  FakeReply page{200, {{"Content-Type", "text/html"}}, "<html></html>"};
  if (const auto it = options_.visit_cookies.find(request.path); it != options_.visit_cookies.end()) {
    for (const auto& cookie : it->second) page.headers.emplace_back("Set-Cookie", cookie);
  }
  return page;
}

// --- Baidu ------------------------------------------------------------------

BaiduAccountFake::BaiduAccountFake(BaiduAccountOptions options, const TlsFiles* tls)
    : AccountFake(tls), options_(std::move(options)) {
  start();
}

BaiduAccountFake::~BaiduAccountFake() { stop(); }

std::string BaiduAccountFake::host_of(std::string_view role) const {
  // Roles become subdomains of one domain on the same port, so cookies set for that domain reach
  // all of them, while cookies without a Domain stay with the host that set them.
  return std::string(role) + "." + options_.domain;
}

Json BaiduAccountFake::endpoints() const {
  return Json{{"roles",
               {{"baidu_passport", address(host_of("passport"))},
                {"baidu_pan", address(host_of("pan"))},
                {"baidu_pcs", address(host_of("pcs"))},
                {"baidu_openapi", address(host_of("openapi"))}}}};
}

FakeReply BaiduAccountFake::passport_login(const RecordedRequest& request) {
  const std::string bduss = request.param("bduss");
  // A missing value is reported with status 200 and no cookies, so a client has to notice the
  // absent redirect.
  if (bduss.empty()) return FakeReply{200, {}, "bd__cbs__slg1un({\"errno\":1})"};
  const std::string& d = options_.domain;
  // The redirect goes wherever the request's u parameter points. Two cookies are valid for the
  // whole domain; PTOKEN names no domain and stays with the answering host.
  return FakeReply{302,
                   {{"Location", request.param("u")},
                    {"Set-Cookie", "BDUSS=" + bduss + "; Domain=" + d + "; Path=/; HttpOnly"},
                    {"Set-Cookie", "STOKEN=" + options_.passport_stoken + "; Domain=" + d + "; Path=/"},
                    {"Set-Cookie", "PTOKEN=ptoken-value; Path=/"}},
                   ""};
}

FakeReply BaiduAccountFake::oauth_token(const RecordedRequest& request) {
  const auto client_ok = [&] {
    // An empty configured key or secret accepts any value, so tests set them only when they want
    // the check.
    return (options_.app_key.empty() || request.param("client_id") == options_.app_key) &&
           (options_.secret.empty() || request.param("client_secret") == options_.secret);
  };
  if (!client_ok()) return json_reply({{"error", "invalid_client"}, {"error_description", "unknown client id"}});
  const std::string grant = request.param("grant_type");
  // Held to the end of the function, because the lists of issued tokens are searched and extended
  // in one step.
  std::lock_guard lock(state_mutex());
  if (grant == "device_token") {
    if (request.param("code") != options_.device_code) {
      return json_reply({{"error", "expired_token"}, {"error_description", "device code expired"}});
    }
    // Polls with a wrong code return earlier and are not counted. With pending_polls at 1, the
    // first valid poll is pending and the second receives the tokens.
    if (token_polls_++ < options_.pending_polls) {
      return json_reply({{"error", "authorization_pending"}, {"error_description", "User has not yet authorized"}});
    }
    issued_access_.push_back(options_.access_token);
    issued_refresh_.push_back(options_.refresh_token);
    return json_reply({{"access_token", options_.access_token},
                       {"refresh_token", options_.refresh_token},
                       {"expires_in", options_.expires_in},
                       {"scope", "basic netdisk"}});
  }
  if (grant == "refresh_token") {
    const std::string old = request.param("refresh_token");
    // Tokens are never removed from the list, so an older refresh token continues to work after
    // newer ones were issued.
    if (std::find(issued_refresh_.begin(), issued_refresh_.end(), old) == issued_refresh_.end()) {
      return json_reply({{"error", "invalid_grant"}, {"error_description", "refresh token invalid"}});
    }
    // After one sign-in the list has one entry, so the first refresh yields the suffix -2 and the
    // next one -3. Access and refresh tokens from one answer share a suffix.
    const std::string n = std::to_string(issued_access_.size() + 1);
    issued_access_.push_back(options_.access_token + "-" + n);
    issued_refresh_.push_back(options_.refresh_token + "-" + n);
    return json_reply({{"access_token", issued_access_.back()},
                       {"refresh_token", issued_refresh_.back()},
                       {"expires_in", options_.expires_in}});
  }
  return json_reply({{"error", "unsupported_grant_type"}, {"error_description", ""}});
}

FakeReply BaiduAccountFake::answer(const RecordedRequest& request) {
  const std::string& path = request.path;
  if (path == "/v2/api/getqrcode") {
    return jsonp_reply(request, {{"imgurl", "passport.baidu.com/v2/api/qrcode?sign=" + options_.sign},
                                 {"errno", 0},
                                 {"sign", options_.sign},
                                 {"prompt", "请使用百度App扫码登录"}});
  }
  if (path == "/channel/unicast") {
    const std::string sign = request.param("channel_id");
    if (sign != options_.sign) return jsonp_reply(request, {{"errno", 1}, {"msg", "sign expired"}});
    int polls = 0;
    {
      std::lock_guard lock(state_mutex());
      polls = channel_polls_[sign]++;
    }
    if (polls < options_.waiting_polls) {
      // channel_v is JSON written as a string inside the JSON reply, so the client has to parse
      // twice. Status 1 in it means still waiting; status 0 below comes with the login value.
      return jsonp_reply(request, {{"errno", 0}, {"channel_id", sign}, {"channel_v", R"({"status":1})"}});
    }
    const Json v = {{"status", 0}, {"v", options_.qr_bduss}};
    return jsonp_reply(request, {{"errno", 0}, {"channel_id", sign}, {"channel_v", v.dump()}});
  }
  if (path == "/v3/login/main/qrbdusslogin") return passport_login(request);
  if (path == "/buy/center") {
    return FakeReply{200, {{"Set-Cookie", "BAIDUID=baiduid-value; Domain=" + options_.domain + "; Path=/"}}, "ok"};
  }
  if (path == "/disk/main") return FakeReply{200, {{"Set-Cookie", "PANPSC=panpsc-value; Path=/"}}, "ok"};
  if (path == "/rest/2.0/pcs/file" && request.param("method") == "plantcookie") {
    // This variant is tested first and needs no cookie. The other one requires BDUSS and, without
    // it, answers 200 with an empty body and sets nothing.
    if (request.param("type") == "ett") return FakeReply{200, {{"Set-Cookie", "pcsett=pcsett-value; Path=/"}}, ""};
    const std::string* cookie = request.header("Cookie");
    if (!cookie || cookie->find("BDUSS=") == std::string::npos) return FakeReply{200, {}, ""};
    return FakeReply{200, {{"Set-Cookie", "STOKEN=" + options_.pcs_stoken + "; Path=/"}}, ""};
  }
  if (path == "/oauth/2.0/device/code") {
    // Follows the same rule as the token request, an empty configured key accepting any client,
    // but the secret is not looked at here.
    if (!options_.app_key.empty() && request.param("client_id") != options_.app_key) {
      return json_reply({{"error", "invalid_client"}, {"error_description", "unknown client id"}});
    }
    return json_reply({{"device_code", options_.device_code},
                       {"user_code", options_.user_code},
                       {"verification_url", "https://openapi.baidu.com/device"},
                       {"qrcode_url", "https://openapi.baidu.com/device/qrcode/" + options_.user_code},
                       {"expires_in", 300},
                       {"interval", 5}});
  }
  if (path == "/oauth/2.0/token") return oauth_token(request);
  if (path == "/rest/2.0/xpan/nas" && request.param("method") == "uinfo") {
    std::lock_guard lock(state_mutex());
    const std::string token = request.param("access_token");
    // Any access token issued so far is accepted, including those from before a refresh. Before
    // the first sign-in the list is empty, so all tokens are rejected.
    if (std::find(issued_access_.begin(), issued_access_.end(), token) == issued_access_.end()) {
      return json_reply({{"errno", -6}, {"errmsg", "invalid access token"}});
    }
    return json_reply({{"errno", 0},
                       {"uk", options_.uk},
                       {"baidu_name", options_.name},
                       {"netdisk_name", options_.name + "-netdisk"},
                       {"vip_type", 0}});
  }
  return FakeReply{404, {}, "not found"};
}

namespace {

// What `lumdra-fake quark|uc|baidu [--tls CERT KEY]` starts.
const bool quark_served = register_served_fake(
    {"quark", TlsUse::optional, [](const TlsFiles* tls) { return serve_fake(std::make_shared<CasQrFake>(CasQrOptions::quark(), tls)); }});
// The initializer registers the fake as a side effect during static initialization; the flag
// itself is not read here. The server is created only when the callback runs, with a null tls
// meaning plain HTTP.
const bool uc_served = register_served_fake(
    {"uc", TlsUse::optional, [](const TlsFiles* tls) { return serve_fake(std::make_shared<CasQrFake>(CasQrOptions::uc(), tls)); }});
const bool baidu_served = register_served_fake({"baidu", TlsUse::optional, [](const TlsFiles* tls) {
  return serve_fake(std::make_shared<BaiduAccountFake>(BaiduAccountOptions{}, tls));
}});

}  // namespace

}  // namespace lumdra::fakes
