// Reply records that the Xunlei drive's commands fill: the device sign-in
// reply and the upload credential. Both write every key in their order, an
// absent optional value as null.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace lumdra::drives {

struct DeviceLoginResult {
  bool success = false;
  std::optional<std::string> message;
  std::optional<std::string> device_code;
  std::optional<std::string> user_code;
  std::optional<std::string> verification_uri_complete;
  std::optional<std::string> session_id;
  std::optional<std::string> status;  // "waiting", "success", "expired"
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> device_id;
  std::optional<std::string> user_id;
  std::optional<std::string> name;
};
void to_json(Json& j, const DeviceLoginResult& result);

// `status` and `message`; success false exactly for "expired"; the rest null.
DeviceLoginResult device_login_from_status(std::string status, std::string message);

struct UploadCredential {
  bool success = false;
  std::optional<std::string> message;
  bool complete = false;
  std::string file_id;
  std::string phase;
  std::string upload_type;
  std::string form_url;
  std::vector<std::pair<std::string, std::string>> form_fields;  // in the reply's order
  std::string oss_provider;
  std::string oss_access_key_id;
  std::string oss_access_key_secret;
  std::string oss_security_token;
  std::string oss_bucket;
  std::string oss_endpoint;
  std::string oss_region;
  std::string oss_key;
};
void to_json(Json& j, const UploadCredential& credential);

// The credential of a create-file reply, in exactly one of its five shapes:
// no file id (failure), complete, form, resumable, or neither (failure).
UploadCredential upload_credential_from_reply(const Json& reply);

}  // namespace lumdra::drives
