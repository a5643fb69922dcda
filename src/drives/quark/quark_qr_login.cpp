/*
 * Runs a sign-in as two separate calls joined by a session id. The start files the service's token
 * under a new id; the check looks it up, asks for a service ticket and, given one, collects
 * cookies from the web pages. Transport and parse errors reject the Result, while a refusal by the
 * service comes back as a QrLoginResult with a message. A check doesn't itself remove the session,
 * so a caller can repeat it while the store still finds the id.
 */
#include "drives/quark/quark_qr_login.hpp"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "base/hex.hpp"
#include "http/endpoints.hpp"
#include "base/url.hpp"

namespace lumdra::drives {
namespace {

// Marks a finished step in both calls: the start needs it together with a token, the check
// together with a service ticket.
constexpr std::int64_t kDone = 2000000;
constexpr std::int64_t kNotYetConfirmed = 50004001;
constexpr std::string_view kVersion = "1.2";
constexpr std::string_view kNoCookieNote = "未获取到有效Cookie，但ticket可用于手动登录";

// Pairs keep their order, and both sides are encoded so that a token containing "&" stays one
// value. The pairs client_id 532 and v 1.2 give "?client_id=532&v=1.2".
std::string query(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    out += out.empty() ? "?" : "&";
    out += form_encode(key) + "=" + form_encode(value);
  }
  return out;
}

// The service's `status` when it is an integer.
std::optional<std::int64_t> status_of(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto it = reply.find("status");
  // A status sent as text or as a fraction counts as absent, and an absent status equals neither
  // constant.
  if (it == reply.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// data.members.<key> when it is a string.
std::optional<std::string> member(const Json& reply, std::string_view key) {
  if (!reply.is_object()) return std::nullopt;
  const auto data = reply.find("data");
  if (data == reply.end() || !data->is_object()) return std::nullopt;
  const auto members = data->find("members");
  if (members == data->end()) return std::nullopt;
  return string_member(*members, key);
}

// The start's refusal is an ordinary reply with success false, not a rejected Result.
QrLoginResult failed_start(const Json& reply) {
  QrLoginResult result;
  result.message = string_member(reply, "message").value_or("获取token失败");
  return result;
}

QrLoginResult check_reply(bool success, std::optional<std::string> status, std::optional<std::string> message) {
  QrLoginResult result;
  result.success = success;
  result.status = std::move(status);
  result.message = std::move(message);
  return result;
}

// The cookie visits with the service ticket: the collected cookies (the
// ticket and a note when the visits set none), or the failure text of the
// first visit that got no response.
Result<std::map<std::string, std::string>> visit_for_cookies(const QrDrive& drive, const std::string& ticket,
                                                             const DriveHttp& env) {
  const std::string web = http::endpoint(drive.web_role);
  struct Visit {
    std::string url;
    std::string_view failure;
  };
  std::vector<Visit> visits = {
      {web + "/account/info?st=" + ticket + "&lw=scan", "访问account/info失败: "},
      {web + "/?ticket=" + ticket, "访问主页面失败: "},
      {web + "/list", "访问list页面失败: "},  // "#/list/all" is a fragment: never sent
  };
  if (drive.visits_user_state) visits.push_back({web + "/api/initialize/getUserState", "访问用户状态API失败: "});

  std::vector<http::Response> responses;
  for (const auto& visit : visits) {
    http::Request request;
    request.url = visit.url;
    request.headers = {{"User-Agent", std::string(drive.user_agent)},
                       {"Accept", "application/json, text/plain, */*"},
                       {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8"},
                       {"Referer", web + "/"}};
    auto response = drive_send(env, std::move(request), visit.failure);
    // One visit without a response drops the cookies of the earlier ones too. The HTTP status
    // isn't looked at, so an error page still counts as a visit.
    if (!response.ok()) return std::move(response).take_error();
    responses.push_back(std::move(response).value());
  }
  std::map<std::string, std::string> cookies;
  // Responses are read in visiting order and a later value replaces an earlier one: if the first
  // page sets a=1 and the last sets a=2, the result holds a=2.
  for (const auto& response : responses) {
    for (const auto& header : response.headers) {
      // Header names differ in case between servers. The length test also keeps std::equal from
      // reading past the end of the ten-character literal.
      if (header.name.size() != 10 || !std::equal(header.name.begin(), header.name.end(), "set-cookie",
                                                   [](char a, char b) { return std::tolower(a) == b; })) {
        continue;
      }
      if (auto pair = set_cookie_pair(header.value)) cookies[pair->first] = std::move(pair->second);
    }
  }
  // The account manager never takes these two for an account's cookie.
  if (cookies.empty()) cookies = {{"ticket", ticket}, {"note", std::string(kNoCookieNote)}};
  return cookies;
}

}  // namespace

QrSessionStore& qr_session_store() {
  static QrSessionStore store;
  return store;
}

void to_json(Json& j, const QrLoginResult& r) {
  const auto text = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(); };
  Json cookies;
  if (r.cookies) {
    // Starts as an object so that an empty map is written as {}, leaving null to mean that no
    // cookies were collected.
    cookies = Json::object();
    for (const auto& [name, value] : *r.cookies) cookies[name] = value;
  }
  j = Json{{"success", r.success},      {"message", text(r.message)}, {"token", text(r.token)},
           {"session_id", text(r.session_id)}, {"status", text(r.status)},  {"cookies", std::move(cookies)}};
}

// Only the first "=" splits, so "a=b=c; Path=/" gives the name "a" and the value "b=c". The byte
// check covers the attributes as well, so a bad byte after the ";" also discards the cookie.
std::optional<std::pair<std::string, std::string>> set_cookie_pair(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  }
  // Without a ";" find gives npos, and substr then takes the whole value.
  const std::string_view first = value.substr(0, value.find(';'));
  const auto eq = first.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const auto trim = [](std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return std::string(t);
  };
  return std::make_pair(trim(first.substr(0, eq)), trim(first.substr(eq + 1)));
}

Result<QrLoginResult> qr_get_token(const QrDrive& drive, const DriveHttp& env, QrSessionStore& store) {
  const std::string request_id = random_uuid();
  // Made locally and not sent to the service; the check uses it just to find the stored token.
  const std::string session_id = random_uuid();
  http::Request request;
  request.url = http::endpoint(drive.account_role) + "/cas/ajax/getTokenForQrcodeLogin" +
                query({{"client_id", drive.client_id}, {"v", kVersion}, {"request_id", request_id}});
  auto response = drive_send(env, std::move(request), "请求失败: ");
  if (!response.ok()) return std::move(response).take_error();
  auto reply = parse_reply(response->body, "解析响应失败: ");
  if (!reply.ok()) return std::move(reply).take_error();

  const auto token = member(*reply, "token");
  // The finished status alone isn't enough: without a token there is nothing to store. A failed
  // start leaves no session behind.
  if (status_of(*reply) != kDone || !token) return failed_start(*reply);
  const std::uint64_t created = unix_seconds(env.unix_ms());
  store.keep(session_id, QrSession{*token, created}, unix_seconds(env.unix_ms()));
  QrLoginResult result;
  result.success = true;
  result.token = *token;
  result.session_id = session_id;
  return result;
}

Result<QrLoginResult> qr_check_status(const QrDrive& drive, const std::string& session_id, const DriveHttp& env,
                                      QrSessionStore& store) {
  const auto lookup = store.find(session_id);
  // A store that can't be used rejects the command, whereas an id it doesn't know is a normal
  // reply with success false.
  if (lookup.found == QrSessionStore::Found::unusable) return fail("无法访问会话存储");
  if (lookup.found == QrSessionStore::Found::no) return check_reply(false, std::nullopt, "无效的会话ID");

  const std::string request_id = random_uuid();
  http::Request request;
  request.url = http::endpoint(drive.account_role) + "/cas/ajax/getServiceTicketByQrcodeToken" +
                query({{"client_id", drive.client_id},
                       {"v", kVersion},
                       {"token", lookup.session->token},
                       {"request_id", request_id}});
  auto response = drive_send(env, std::move(request), "请求失败: ");
  if (!response.ok()) return std::move(response).take_error();
  auto reply = parse_reply(response->body, "解析响应失败: ");
  if (!reply.ok()) return std::move(reply).take_error();

  const auto status = status_of(*reply);
  // Here success means that the check itself worked; how far the sign-in has come is told by the
  // status field.
  if (status == kNotYetConfirmed) return check_reply(true, "waiting", std::nullopt);
  if (status == kDone) {
    const auto ticket = member(*reply, "service_ticket");
    if (!ticket) return check_reply(true, "unknown", "响应中没有service_ticket信息");
    auto cookies = visit_for_cookies(drive, *ticket, env);
    // The user has confirmed by now, so the status stays "success" although the visits failed.
    // Callers have to look at cookies too, which are null in this case.
    if (!cookies.ok()) return check_reply(true, "success", "获取cookies失败: " + cookies.error());
    QrLoginResult result = check_reply(true, "success", std::nullopt);
    result.cookies = std::move(cookies).value();
    return result;
  }
  // Takes each remaining status, a missing one included.
  return check_reply(true, "unknown", string_member(*reply, "message").value_or("未知状态"));
}

}  // namespace lumdra::drives
