/*
 * Drives an upload fake that runs outside the test's own code and asks it over HTTP for what it
 * has kept. The constructor starts it and then opens its object store, so writes work once
 * construction is done. Queueing, reading back and clearing all go through the one role that
 * control_role() names. No uploaded data is held on this side: each reader sends a request and
 * decodes the reply.
 */
#include "fakes/upload_services_fake.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/url.hpp"

namespace lumdra::fakes {
namespace {

std::string decoded(const Json& text) {
  // Content travels as base64 because JSON strings cannot carry arbitrary bytes. A decoding error
  // throws, so a broken reply is not mistaken for missing content.
  auto bytes = base64::decode(text.get<std::string>());
  if (!bytes.ok()) throw std::runtime_error("upload fake: " + bytes.error());
  return *bytes;
}

std::optional<std::string> content_of(const Json& reply) {
  // A reply whose content is absent or null means nothing is kept under that name.
  if (!reply.contains("content") || reply["content"].is_null()) return std::nullopt;
  return decoded(reply["content"]);
}

}  // namespace

UploadServicesFake::UploadServicesFake() : fake_("upload") { fake_.post(control_role(), "/__fake/control", {{"op", "openStore"}}); }

std::string UploadServicesFake::control_role() const { return "quark_api"; }

std::string UploadServicesFake::address(std::string_view name) const {
  const std::string upload = fake_.sites().at("upload").get<std::string>();
  if (name == "upload") return upload;
  if (name == "oss") return "http://oss." + upload.substr(std::string_view("http://").size());
  return fake_.address(name);
}

std::string UploadServicesFake::authority(std::string_view name) const {
  return address(name).substr(std::string_view("http://").size());
}

std::vector<RecordedRequest> UploadServicesFake::requests() const { return fake_.requests(control_role()); }

std::vector<RecordedRequest> UploadServicesFake::requests_to(std::string_view path) const {
  return fake_.requests_to(control_role(), path);
}

void UploadServicesFake::queue(const std::string& path, const ScriptedResponse& response) {
  fake_.queue(control_role(), path, response);
}

std::optional<std::string> UploadServicesFake::object(const std::string& key) const {
  // Encoding keeps a key containing '&' or '=' as one query value.
  return content_of(fake_.get(control_role(), "/__fake/object?key=" + percent_encode(key)));
}

std::optional<std::string> UploadServicesFake::part(const std::string& upload_id, int part_number) const {
  return content_of(fake_.get(control_role(), "/__fake/part?uploadId=" + percent_encode(upload_id) +
                                                  "&partNumber=" + std::to_string(part_number)));
}

std::optional<std::string> UploadServicesFake::slice(const std::string& uploadid, int partseq) const {
  // This control path spells the parameter "uploadid", while the one for parts spells it
  // "uploadId".
  return content_of(fake_.get(control_role(), "/__fake/slice?uploadid=" + percent_encode(uploadid) +
                                                  "&partseq=" + std::to_string(partseq)));
}

void UploadServicesFake::folder_figures(const std::string& fid, std::uint64_t items, std::uint64_t size) {
  fake_.post(control_role(), "/__fake/control", {{"op", "folderFigures"}, {"fid", fid}, {"items", items}, {"size", size}});
}

void UploadServicesFake::clear() { fake_.post(control_role(), "/__fake/control", {{"op", "clear"}}); }

}  // namespace lumdra::fakes
