// A loopback fake of the upload and folder-statistics services, each host
// told apart by name under `domain` (names under "localhost" reach
// 127.0.0.1 without a resolver):
//   oss.<domain>        object storage: PostObject (multipart form with a
//                       "key" field), part PUT (?partNumber=&uploadId=),
//                       CompleteMultipartUpload (POST ?uploadId=); parts and
//                       objects are kept, ETags are the quoted upper-case MD5
//   pcs.<domain>        Baidu PCS upload host: locateupload, superfile2
//   pcs-node.<domain>   Baidu PCS fixed upload node: superfile2
//   pan.<domain>        Baidu drive web: gettemplatevariable, precreate,
//                       list, dirsize and taskquery (a task runs for
//                       `running_polls` queries)
//   quark-api.<domain>  Quark drive API: dir/detail
// Every request is recorded byte for byte. A queued answer for a path goes
// out before the fake's own behaviour resumes.
//
// Control paths on any host, for out-of-process callers (lumdra-fake
// uploads): GET /__fake/requests answers the recorded requests as JSON
// (method, host, target, headers, body length); POST
// /__fake/queue?path=P&status=S queues the request body as the next answer
// to P with status S (default 200).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "fakes/form_parts.hpp"
#include "fakes/raw_http_server.hpp"

namespace lumdra::fakes {

struct UploadFakeOptions {
  std::string domain = "upload.localhost";
  int running_polls = 1;  // taskquery answers "running" this many times per task
  std::uint64_t filenum = 3;
  std::uint64_t dirnum = 1;
  std::uint64_t size = 4096;
  // The Baidu listing of each folder (entries of the "list" array).
  std::map<std::string, Json> folders;
};

class UploadFake {
 public:
  explicit UploadFake(UploadFakeOptions options = {});
  ~UploadFake();
  UploadFake(const UploadFake&) = delete;
  UploadFake& operator=(const UploadFake&) = delete;

  int port() const { return server_.port(); }
  // "http://<name>.<domain>:<port>" for "oss", "pcs", "pcs-node", "pan", "quark-api".
  std::string address(std::string_view name) const;
  std::string host_of(std::string_view name) const;
  // {"roles": {...}} pointing the drive roles here.
  Json endpoints() const;

  std::vector<RawRequest> requests() const { return server_.requests(); }
  // Requests whose path (target without query) is `path`.
  std::vector<RawRequest> requests_to(std::string_view path) const;

  void queue(std::string path, ScriptedResponse response);

  // What the object store and the PCS keep.
  std::optional<std::string> object(const std::string& key) const;
  std::optional<std::string> part(const std::string& upload_id, int part_number) const;
  std::optional<std::string> slice(const std::string& uploadid, int partseq) const;
  // The folders the dirsize tasks were started for, decoded from the form.
  std::vector<std::string> dirsize_folders() const;

  void stop() { server_.stop(); }

 private:
  ScriptedResponse answer(const RawRequest& request);
  ScriptedResponse oss(const RawRequest& request, const std::string& path, const std::string& query);
  ScriptedResponse pcs(const RawRequest& request, const std::string& path, const std::string& query);
  ScriptedResponse pan(const RawRequest& request, const std::string& path, const std::string& query);
  ScriptedResponse quark_api(const RawRequest& request, const std::string& path, const std::string& query);

  UploadFakeOptions options_;
  mutable std::mutex mutex_;  // guards the state below
  std::map<std::string, std::vector<ScriptedResponse>> queued_;
  std::map<std::string, std::string> objects_;
  std::map<std::pair<std::string, int>, std::string> parts_;
  std::map<std::pair<std::string, int>, std::string> slices_;
  std::map<std::string, int> task_polls_;
  std::map<std::string, std::string> task_folders_;
  std::vector<std::string> dirsize_folders_;
  int next_task_ = 1;
  RawHttpServer server_;  // last: it stops before the state goes
};

}  // namespace lumdra::fakes
