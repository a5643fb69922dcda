// The upload services' TypeScript fake (ui/fakes/upload) as native tests
// address it: one child process, its object store open to unsigned writes
// (the object-store commands sign nothing themselves), every request read
// back byte for byte, answers queued by path.
//   address("oss")     the bucket host, "http://oss.upload.localhost:PORT"
//   address("upload")  the upload host itself
//   address(ROLE)      an endpoint role it serves ("quark_api", "baidu_pcs_upload",
//                      "baidu_pcs_upload_node", ...)
// PCS slices of uploads no precreate started are kept too, under any token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "fakes/raw_http_server.hpp"
#include "fakes/ui_fake_process.hpp"

namespace lumdra::fakes {

class UploadServicesFake {
 public:
  UploadServicesFake();

  std::string address(std::string_view name) const;
  // "host:port" of address(name), as a Host header names it.
  std::string authority(std::string_view name) const;
  const Json& endpoints() const { return fake_.endpoints(); }

  // What arrived, oldest first (control requests left out).
  std::vector<RecordedRequest> requests() const;
  // Requests whose path (target without query) is `path`.
  std::vector<RecordedRequest> requests_to(std::string_view path) const;

  // The next request to `path` is answered with `response` (its status,
  // headers and body; the fake frames the body itself).
  void queue(const std::string& path, const ScriptedResponse& response);

  // What the open object store keeps.
  std::optional<std::string> object(const std::string& key) const;
  std::optional<std::string> part(const std::string& upload_id, int part_number) const;
  // A PCS slice of an upload no precreate started.
  std::optional<std::string> slice(const std::string& uploadid, int partseq) const;

  // What Quark's dir/detail answers for folder `fid` (otherwise it counts the
  // files uploaded into it).
  void folder_figures(const std::string& fid, std::uint64_t items, std::uint64_t size);

  // Forgets what was recorded, queued and kept: a fresh start for the next test.
  void clear();

 private:
  std::string control_role() const;

  UiFakeProcess fake_;
};

}  // namespace lumdra::fakes
