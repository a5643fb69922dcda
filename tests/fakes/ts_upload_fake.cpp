/*
 * Scripts and inspects the "upload" fake over HTTP. The constructor opens the fake's store, tests
 * then queue replies or set figures, and afterwards read back the recorded requests and the stored
 * objects, parts and slices. Bodies and header values that may hold arbitrary bytes cross the JSON
 * routes as Base64, which decoded() undoes on the way in.
 */
#include "fakes/ts_upload_fake.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/url.hpp"

namespace lumdra::fakes {
namespace {

std::string decoded(const Json& text) {
  auto bytes = base64::decode(text.get<std::string>());
  if (!bytes.ok()) throw std::runtime_error("upload fake: " + bytes.error());
  return *bytes;
}

// Missing or null content gives nullopt, while stored but empty content gives an empty string, so
// a test can tell the two apart.
std::optional<std::string> content_of(const Json& reply) {
  if (!reply.contains("content") || reply["content"].is_null()) return std::nullopt;
  return decoded(reply["content"]);
}

}  // namespace

TsUploadFake::TsUploadFake() : fake_("upload") { fake_.post(control_role(), "/__fake/control", {{"op", "openStore"}}); }

std::string TsUploadFake::control_role() const { return "quark_api"; }

std::string TsUploadFake::address(std::string_view name) const {
  const std::string upload = fake_.sites().at("upload").get<std::string>();
  if (name == "upload") return upload;
  if (name == "oss") return "http://oss." + upload.substr(std::string_view("http://").size());
  return fake_.address(name);
}

std::string TsUploadFake::authority(std::string_view name) const {
  return address(name).substr(std::string_view("http://").size());
}

std::vector<TsUploadFake::Received> TsUploadFake::requests() const {
  std::vector<Received> out;
  for (const auto& r : fake_.get(control_role(), "/__fake/recorded")) {
    Received request;
    request.method = r.at("method").get<std::string>();
    request.target = r.at("target").get<std::string>();
    for (const auto& h : r.at("headers")) request.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
    request.body = decoded(r.at("body"));
    request.client_port = r.at("port").get<int>();
    out.push_back(std::move(request));
  }
  return out;
}

std::vector<TsUploadFake::Received> TsUploadFake::requests_to(std::string_view path) const {
  std::vector<Received> out;
  for (auto& r : requests()) {
    // Without a '?' find gives npos and substr keeps the whole target. The match is exact:
    // "/a?x=1" matches "/a" but not "/a/".
    if (std::string_view(r.target).substr(0, r.target.find('?')) == path) out.push_back(std::move(r));
  }
  return out;
}

void TsUploadFake::queue(const std::string& path, const ScriptedResponse& response) {
  // The head is "HTTP/1.1 <status> X\r\n" and header lines; the fake frames the body.
  const std::string& head = response.head;
  const auto first_end = head.find("\r\n");
  // The three characters after the first space: "HTTP/1.1 503 X" gives 503. stoi throws when they
  // are not a number.
  const int status = std::stoi(head.substr(head.find(' ') + 1, 3));
  Json headers = Json::array();
  // Headers go into an array of pairs, not an object, so a repeated name keeps each of its values
  // in order.
  for (std::size_t at = first_end + 2; at < head.size();) {
    const auto end = head.find("\r\n", at);
    const std::string line = head.substr(at, end - at);
    // A last line without CRLF is still taken: substr runs to the end of the head and the loop
    // then stops.
    at = end == std::string::npos ? head.size() : end + 2;
    const auto colon = line.find(':');
    const std::string name = line.substr(0, colon);
    // Drops the blank line that ends a head, and a length that could contradict the body as the
    // fake frames it. The name is compared with exact case.
    if (colon == std::string::npos || name == "Content-Length") continue;
    const auto value = line.find_first_not_of(' ', colon + 1);
    headers.push_back({name, base64::encode(value == std::string::npos ? "" : line.substr(value))});
  }
  fake_.post(control_role(), "/__fake/queue",
             {{"path", path}, {"status", status}, {"headers", headers}, {"body", base64::encode(response.body)}});
}

std::optional<std::string> TsUploadFake::object(const std::string& key) const {
  // The key is encoded so that a '/' or '&' in it cannot change the query.
  return content_of(fake_.get(control_role(), "/__fake/object?key=" + percent_encode(key)));
}

std::optional<std::string> TsUploadFake::part(const std::string& upload_id, int part_number) const {
  return content_of(fake_.get(control_role(), "/__fake/part?uploadId=" + percent_encode(upload_id) +
                                                  "&partNumber=" + std::to_string(part_number)));
}

std::optional<std::string> TsUploadFake::slice(const std::string& uploadid, int partseq) const {
  return content_of(fake_.get(control_role(), "/__fake/slice?uploadid=" + percent_encode(uploadid) +
                                                  "&partseq=" + std::to_string(partseq)));
}

void TsUploadFake::folder_figures(const std::string& fid, std::uint64_t items, std::uint64_t size) {
  fake_.post(control_role(), "/__fake/control", {{"op", "folderFigures"}, {"fid", fid}, {"items", items}, {"size", size}});
}

void TsUploadFake::clear() { fake_.post(control_role(), "/__fake/control", {{"op", "clear"}}); }

}  // namespace lumdra::fakes
