/*
 * Builds sign-in and upload records from service replies and writes them as JSON.
 * upload_credential_from_reply reads the reply through object_at and string_at, which answer null
 * or "" for anything missing or of the wrong type, so its steps can be chained without checks
 * between them. It then settles on one outcome: no file, already complete, form upload or
 * resumable upload. Where none fits, the message carries the start of the reply.
 */
#include "drives/common/signin_records.hpp"

#include <nlohmann/json.hpp>

namespace lumdra::drives {
namespace {

// An absent value becomes null, so its key still appears in the output.
Json text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

std::string string_at(const Json& object, const char* key) {
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// Returns a reference into `object`, valid only while that object lives and is not changed. The
// static null stands in for a missing member; it is not an object, so a further lookup in it also
// finds nothing.
const Json& object_at(const Json& object, const char* key) {
  static const Json kNone;
  if (!object.is_object()) return kNone;
  const auto it = object.find(key);
  return it != object.end() && it->is_object() ? *it : kNone;
}

// The first 220 characters of the reply as compact JSON.
std::string reply_start(const Json& reply) {
  // With `replace`, ill-formed UTF-8 in the reply is substituted; the default handler would throw
  // while an error message is being built.
  const std::string dumped = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Count characters, not bytes: stop before the 221st UTF-8 lead byte.
  std::size_t chars = 0;
  // Continuation bytes have the form 10xxxxxx and are not counted: "盘" is E7 9B 98 and counts
  // once. The cut therefore never splits a character.
  for (std::size_t i = 0; i < dumped.size(); ++i) {
    if ((static_cast<unsigned char>(dumped[i]) & 0xC0) != 0x80 && ++chars > 220) return dumped.substr(0, i);
  }
  return dumped;
}

}  // namespace

void to_json(Json& j, const DeviceLoginResult& r) {
  j = Json{{"success", r.success},
           {"message", text(r.message)},
           {"device_code", text(r.device_code)},
           {"user_code", text(r.user_code)},
           {"verification_uri_complete", text(r.verification_uri_complete)},
           {"session_id", text(r.session_id)},
           {"status", text(r.status)},
           {"access_token", text(r.access_token)},
           {"refresh_token", text(r.refresh_token)},
           {"device_id", text(r.device_id)},
           {"user_id", text(r.user_id)},
           {"name", text(r.name)}};
}

DeviceLoginResult device_login_from_status(std::string status, std::string message) {
  DeviceLoginResult result;
  // Any status but exactly "expired" counts as success. The comparison has to come before `status`
  // is moved from.
  result.success = status != "expired";
  result.status = std::move(status);
  result.message = std::move(message);
  return result;
}

void to_json(Json& j, const UploadCredential& c) {
  // Starting from an object makes an empty field list come out as {} and not null. If a name
  // occurs twice, the later value wins.
  Json fields = Json::object();
  for (const auto& [name, value] : c.form_fields) fields[name] = value;
  j = Json{{"success", c.success},
           {"message", text(c.message)},
           {"complete", c.complete},
           {"file_id", c.file_id},
           {"phase", c.phase},
           {"upload_type", c.upload_type},
           {"form_url", c.form_url},
           {"form_fields", std::move(fields)},
           {"oss_provider", c.oss_provider},
           {"oss_access_key_id", c.oss_access_key_id},
           {"oss_access_key_secret", c.oss_access_key_secret},
           {"oss_security_token", c.oss_security_token},
           {"oss_bucket", c.oss_bucket},
           {"oss_endpoint", c.oss_endpoint},
           {"oss_region", c.oss_region},
           {"oss_key", c.oss_key}};
}

// The order of the tests matters: the file id comes first, then completion, then the form, then
// resumable. `upload_type` is passed on but does not choose the branch.
UploadCredential upload_credential_from_reply(const Json& reply) {
  UploadCredential c;
  const Json& file = object_at(reply, "file");
  c.file_id = string_at(file, "id");
  c.phase = string_at(file, "phase");
  c.upload_type = string_at(reply, "upload_type");
  // A reply that is not an object, or has no "file" object, also ends here, because the lookups
  // above then give "".
  if (c.file_id.empty()) {
    c.message = "建文件失败: " + reply_start(reply);
    return c;
  }
  if (c.phase == "PHASE_TYPE_COMPLETE") {
    c.success = true;
    c.complete = true;
    return c;
  }
  const Json& form = object_at(reply, "form");
  // A form without a URL is passed over, and the resumable data is tried next.
  if (const std::string url = string_at(form, "url"); !url.empty()) {
    c.success = true;
    c.form_url = url;
    const Json& parts = object_at(form, "multi_parts");
    for (auto it = parts.begin(); it != parts.end(); ++it) {
      // Form fields are text, so a value of another type is stored as its JSON text: the number
      // 200 becomes "200". If "multi_parts" is missing, `parts` is null, which iterates as empty.
      c.form_fields.emplace_back(it.key(), it->is_string() ? it->get<std::string>() : it->dump());
    }
    return c;
  }
  const Json& resumable = object_at(reply, "resumable");
  const Json& params = object_at(resumable, "params");
  // object_at gives null when "resumable" or "params" is missing, so this tells whether the
  // parameters were there at all. A single missing key inside them just leaves its field empty.
  if (params.is_object()) {
    c.success = true;
    c.oss_provider = string_at(resumable, "provider");
    c.oss_access_key_id = string_at(params, "access_key_id");
    c.oss_access_key_secret = string_at(params, "access_key_secret");
    c.oss_security_token = string_at(params, "security_token");
    c.oss_bucket = string_at(params, "bucket");
    c.oss_endpoint = string_at(params, "endpoint");
    c.oss_region = string_at(params, "region");
    c.oss_key = string_at(params, "key");
    return c;
  }
  c.message = "未返回 form/resumable 且非秒传: " + reply_start(reply);
  return c;
}

}  // namespace lumdra::drives
