// A TypeScript fake of ui/fakes run as a child process for native tests:
// `node fakes/serve-main.mjs NAME` in the source's ui/ folder. Starting waits
// for the fake's one {"roles": {...}} line; the roles are written as an
// endpoints file (for `lumdra-cmd --endpoints`) and can be laid over the
// process's endpoints table. Stopping closes the child's standard input,
// which the serve entry answers by closing its servers and exiting.
// Every fake records what reaches any of its ports and answers queued
// replies first (its /__fake/recorded and /__fake/queue routes).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "fakes/raw_http_server.hpp"

namespace lumdra::fakes {

class UiFakeProcess {
 public:
  // Starts fake `name` ("quark", "baidu", "upload"); throws std::runtime_error
  // with the reason when node cannot start or prints no roles line in time.
  explicit UiFakeProcess(std::string_view name, std::chrono::milliseconds ready_within = std::chrono::seconds(90));
  ~UiFakeProcess();  // stops the child and removes the endpoints file
  UiFakeProcess(const UiFakeProcess&) = delete;
  UiFakeProcess& operator=(const UiFakeProcess&) = delete;

  // {"roles": {role: "http://127.0.0.1:port", ...}}
  const Json& endpoints() const { return endpoints_; }
  // Services at addresses no role names, {name: "http://host:port"}; often none.
  const Json& sites() const { return sites_; }
  // The base address of `role`; throws when the fake serves no such role.
  std::string address(std::string_view role) const;
  // Path of the endpoints file holding endpoints().
  const std::string& endpoints_file() const { return file_; }

  // JSON requests to the fake's own routes on `role`'s port (a control or
  // recording route such as "/__fake/control"); throw on a transport fault
  // or a reply that is not JSON.
  Json post(std::string_view role, std::string_view path, const Json& body) const;
  Json get(std::string_view role, std::string_view path) const;

  // What arrived, oldest first (control requests left out), asked on
  // `role`'s port; `peer` tells connections apart.
  std::vector<RecordedRequest> requests(std::string_view role) const;
  // Requests whose path (target without query) is `path`.
  std::vector<RecordedRequest> requests_to(std::string_view role, std::string_view path) const;
  // The next request to `path` is answered with `response` (its status,
  // headers and body; the fake frames the body itself).
  void queue(std::string_view role, const std::string& path, const ScriptedResponse& response) const;

 private:
  void stop();

  int pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  Json endpoints_;
  Json sites_ = Json::object();
  std::string folder_;
  std::string file_;
};

// {"roles": ...} of `under` with the roles of `over` laid on top: two fakes
// serving one run.
Json merged_roles(const Json& under, const Json& over);

// Lays a fake's roles over the endpoints table for one scope.
class TsFakeEndpoints {
 public:
  explicit TsFakeEndpoints(const UiFakeProcess& fake);
  ~TsFakeEndpoints();
  TsFakeEndpoints(const TsFakeEndpoints&) = delete;
  TsFakeEndpoints& operator=(const TsFakeEndpoints&) = delete;
};

}  // namespace lumdra::fakes
