/*
 * Plays several upload and drive hosts from one HTTP server and keeps what clients send, so that a
 * test can read it back. A request enters answer(), which tries the control paths, then the
 * answers queued for that path, and last the handler picked by the Host header. The handlers write
 * parts, objects, slices and folder tasks into maps guarded by mutex_, and the public readers copy
 * values out under the same lock. That mutex is not recursive, so answer() must let go of it
 * before a handler runs.
 */
#include "fakes/upload_fakes.hpp"

#include "fakes/form_parts.hpp"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "base/digests.hpp"

namespace lumdra::fakes {
namespace {

std::string md5_hex(std::string_view bytes) {
  Md5Sha1 digests;
  digests.update(bytes);
  return digests.finish().md5;
}

std::string upper(std::string text) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char can hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}


ScriptedResponse json_answer(const Json& body, int status = 200) {
  return respond(status, {{"Content-Type", "application/json"}}, body.dump());
}

ScriptedResponse xml_answer(int status, std::string body, std::vector<std::pair<std::string, std::string>> extra = {}) {
  extra.emplace_back("Content-Type", "application/xml");
  return respond(status, std::move(extra), std::move(body));
}

// The first match wins. A missing key and a key with an empty value both give "", so use
// has_param() where the difference matters.
std::string param(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return "";
}

bool has_param(const std::vector<std::pair<std::string, std::string>>& pairs, std::string_view key) {
  return std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == key; });
}

}  // namespace

// Members are built in declaration order, so the options and maps exist before server_ gets a
// handler that uses them. The handler captures this, which ties it to the object's address.
UploadFake::UploadFake(UploadFakeOptions options)
    : options_(std::move(options)), server_([this](const RawRequest& r) { return answer(r); }) {}

UploadFake::~UploadFake() { server_.stop(); }

std::string UploadFake::host_of(std::string_view name) const { return std::string(name) + "." + options_.domain; }

std::string UploadFake::address(std::string_view name) const {
  return "http://" + host_of(name) + ":" + std::to_string(port());
}

// The roles share one port and differ just in host name, so a client must send the Host header
// unchanged to reach the right handler.
Json UploadFake::endpoints() const {
  return Json{{"roles",
               {{"baidu_pan", address("pan")},
                {"baidu_pcs_upload", address("pcs")},
                {"baidu_pcs_upload_node", address("pcs-node")},
                {"quark_api", address("quark-api")},
                {"quark_pan", address("quark-pan")}}}};
}

std::vector<RawRequest> UploadFake::requests_to(std::string_view path) const {
  std::vector<RawRequest> out;
  // requests() returns a copy, so moving entries out of it leaves the server's own record whole.
  for (auto& r : requests()) {
    // Without a '?' find() gives npos, and substr then takes the whole target.
    if (std::string_view(r.target).substr(0, r.target.find('?')) == path) out.push_back(std::move(r));
  }
  return out;
}

// Answers are keyed by path alone, not by host: whichever host is asked for that path first takes
// the oldest one.
void UploadFake::queue(std::string path, ScriptedResponse response) {
  std::lock_guard lock(mutex_);
  queued_[std::move(path)].push_back(std::move(response));
}

std::optional<std::string> UploadFake::object(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = objects_.find(key);
  if (it == objects_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> UploadFake::part(const std::string& upload_id, int part_number) const {
  std::lock_guard lock(mutex_);
  const auto it = parts_.find({upload_id, part_number});
  if (it == parts_.end()) return std::nullopt;
  return it->second;
}

// A slice sent without a partseq is found here under 0.
std::optional<std::string> UploadFake::slice(const std::string& uploadid, int partseq) const {
  std::lock_guard lock(mutex_);
  const auto it = slices_.find({uploadid, partseq});
  if (it == slices_.end()) return std::nullopt;
  return it->second;
}

// Holds one entry per started task in order of arrival, so a folder asked for twice appears twice.
std::vector<std::string> UploadFake::dirsize_folders() const {
  std::lock_guard lock(mutex_);
  return dirsize_folders_;
}

ScriptedResponse UploadFake::answer(const RawRequest& request) {
  const auto q = request.target.find('?');
  const std::string path = request.target.substr(0, q);
  // The npos test is needed: npos + 1 wraps to 0, and a target without '?' would become its own
  // query.
  const std::string query = q == std::string::npos ? "" : request.target.substr(q + 1);
  // The control paths come before the queue, so a queued answer cannot hide them.
  if (path == "/__fake/requests") {
    Json all = Json::array();
    for (const auto& r : requests()) {
      Json headers = Json::array();
      // Pushing two strings onto an array adds a [name, value] pair. This keeps header order and
      // repeated names, which an object would lose.
      for (const auto& [name, value] : r.headers) headers.push_back({name, value});
      all.push_back({{"method", r.method},
                     {"host", r.header("Host") ? *r.header("Host") : ""},
                     {"target", r.target},
                     {"headers", std::move(headers)},
                     {"body_length", r.body.size()}});
    }
    return json_answer(all);
  }
  if (path == "/__fake/queue") {
    const auto pairs = form_pairs(query);
    const std::string status = param(pairs, "status");
    // Parsing without exceptions yields a discarded value for text that is not JSON, and such a
    // body is queued as a JSON string: abc goes out as "abc". A status, when given, must start
    // with a number, or std::stoi throws. No lock is held here because queue() takes it.
    queue(param(pairs, "path"), json_answer(Json::parse(request.body, nullptr, false).is_discarded()
                                                ? Json(request.body)
                                                : Json::parse(request.body),
                                            status.empty() ? 200 : std::stoi(status)));
    return json_answer(Json::object());
  }
  {
    // The inner block ends the lock before the handlers below, which lock mutex_ themselves and
    // would otherwise deadlock.
    std::lock_guard lock(mutex_);
    // operator[] creates an empty list for a path that was never queued, which then counts as
    // nothing waiting.
    auto& waiting = queued_[path];
    if (!waiting.empty()) {
      ScriptedResponse next = std::move(waiting.front());
      waiting.erase(waiting.begin());
      return next;
    }
  }
  const std::string* host_header = request.header("Host");
  // Drops the port, so "pan.upload.localhost:8080" is compared as "pan.upload.localhost". A
  // request without a Host header matches no host and gets the 404 below.
  const std::string host = host_header ? host_header->substr(0, host_header->find(':')) : "";
  if (host == host_of("oss")) return oss(request, path, query);
  // Both PCS hosts use one handler and one slice store, so slice() finds the bytes whichever host
  // took them.
  if (host == host_of("pcs") || host == host_of("pcs-node")) return pcs(request, path, query);
  if (host == host_of("pan")) return pan(request, path, query);
  if (host == host_of("quark-api")) return quark_api(request, path, query);
  return respond(404, {}, "unknown host");
}

// The operation is chosen by method and by which parameters are present. The POST with uploadId
// must be tested before the plain POST, or a completion would be parsed as a form upload.
ScriptedResponse UploadFake::oss(const RawRequest& request, const std::string& path, const std::string& query) {
  const auto pairs = form_pairs(query);
  // Drops the leading '/'. The path must not be empty, since substr(1) would throw. No
  // percent-decoding is done here, so the key is stored as the path spells it.
  const std::string key = path.substr(1);
  if (request.method == "PUT" && has_param(pairs, "partNumber") && has_param(pairs, "uploadId")) {
    const std::string etag = "\"" + upper(md5_hex(request.body)) + "\"";
    std::lock_guard lock(mutex_);
    // Parts are keyed by upload id and number, without the object key. Sending a number again
    // replaces the earlier bytes, and an upload id needs no earlier request to be accepted.
    parts_[{param(pairs, "uploadId"), std::stoi(param(pairs, "partNumber"))}] = request.body;
    return respond(200, {{"ETag", etag}}, "");
  }
  if (request.method == "POST" && has_param(pairs, "uploadId")) {
    // The parts named in the body, in order, make the object.
    const std::string upload_id = param(pairs, "uploadId");
    std::string object;
    std::size_t at = 0;
    std::lock_guard lock(mutex_);
    // A plain text search stands in for an XML parser. The 12 skips "<PartNumber>" itself, so
    // "<PartNumber>2</PartNumber>" yields "2", and the closing tag does not match because of its
    // slash. The order in the body decides the result: 2 before 1 puts part 2 first. Other
    // elements, ETags included, are ignored.
    while ((at = request.body.find("<PartNumber>", at)) != std::string::npos) {
      at += 12;
      const int number = std::stoi(request.body.substr(at, request.body.find('<', at) - at));
      const auto it = parts_.find({upload_id, number});
      // Leaves before objects_ is touched, so a failed completion keeps whatever the key held
      // before.
      if (it == parts_.end()) {
        return xml_answer(400, "<Error><Code>InvalidPart</Code><Message>no part " + std::to_string(number) +
                                   "</Message></Error>");
      }
      object += it->second;
    }
    // The parts stay in parts_ after completion, so part() still finds them and the same
    // completion can be sent again.
    objects_[key] = object;
    return xml_answer(200, "<CompleteMultipartUploadResult><Key>" + key + "</Key><ETag>\"" + upper(md5_hex(object)) +
                               "-1\"</ETag></CompleteMultipartUploadResult>");
  }
  if (request.method == "POST") {
    const std::string* type = request.header("Content-Type");
    const auto fields = parse_multipart(type ? *type : "", request.body);
    // The file must be the last field, because the code below takes fields->back() as the content.
    // A form with anything after it is refused.
    if (!fields || fields->empty() || fields->back().name != "file") {
      return xml_answer(400, "<Error><Code>MalformedPOSTRequest</Code></Error>");
    }
    std::string object_key;
    for (const auto& f : *fields) {
      // If the form carries several "key" fields, the last one counts.
      if (f.name == "key") object_key = f.content;
    }
    if (object_key.empty()) return xml_answer(400, "<Error><Code>InvalidArgument</Code><Message>key</Message></Error>");
    std::lock_guard lock(mutex_);
    objects_[object_key] = fields->back().content;
    return xml_answer(200, "<PostResponse><Key>" + object_key + "</Key><ETag>\"" +
                               upper(md5_hex(fields->back().content)) + "\"</ETag></PostResponse>");
  }
  return xml_answer(405, "<Error><Code>MethodNotAllowed</Code></Error>");
}

ScriptedResponse UploadFake::pcs(const RawRequest& request, const std::string& path, const std::string& query) {
  const auto pairs = form_pairs(query);
  const std::string method = param(pairs, "method");
  // Offers two candidates on the same port, one http with a single trailing slash and one https
  // with two. Each server needs its own inner braces, or the JSON list would fold into one object
  // instead of an array of objects.
  if (path == "/rest/2.0/pcs/file" && method == "locateupload") {
    return json_answer({{"error_code", 0},
                        {"servers",
                         {{{"server", "http://" + host_of("pcs") + ":" + std::to_string(port()) + "/"}},
                          {{"server", "https://" + host_of("pcs") + ":" + std::to_string(port()) + "//"}}}},
                        {"request_id", 1}});
  }
  if (path == "/rest/2.0/pcs/superfile2" && method == "upload") {
    const std::string* type = request.header("Content-Type");
    const auto fields = parse_multipart(type ? *type : "", request.body);
    // Exactly one field named "file" is accepted; an extra field fails like a broken form.
    if (!fields || fields->size() != 1 || (*fields)[0].name != "file") {
      return json_answer({{"error_code", 31208}, {"error_msg", "form data format invalid"}}, 400);
    }
    const std::string& bytes = (*fields)[0].content;
    std::lock_guard lock(mutex_);
    const std::string uploadid = param(pairs, "uploadid");
    const std::string partseq = param(pairs, "partseq");
    // A missing partseq is stored as slice 0, while the reply echoes the parameter's text as it
    // came. The uploadid is not compared with the one precreate hands out, and a slice sent again
    // overwrites the first.
    slices_[{uploadid, partseq.empty() ? 0 : std::stoi(partseq)}] = bytes;
    return json_answer({{"md5", md5_hex(bytes)}, {"partseq", partseq}, {"request_id", 2}});
  }
  return json_answer({{"error_code", 31023}, {"error_msg", "param error"}}, 400);
}

ScriptedResponse UploadFake::pan(const RawRequest& request, const std::string& path, const std::string& query) {
  const std::string* cookie = request.header("Cookie");
  // The login test covers all routes below and checks just that the cookie name is present. The
  // refusal is carried by errno in the body, with HTTP status 200.
  if (!cookie || cookie->find("BDUSS=") == std::string::npos) return json_answer({{"errno", -6}});
  const auto pairs = form_pairs(query);
  if (path == "/api/gettemplatevariable") {
    return json_answer({{"errno", 0}, {"result", {{"bdstoken", "bdstoken-1"}, {"token", "token-1"}}}});
  }
  // The upload id is the same for each call, so slices of two uploads with equal partseq share one
  // entry and the later bytes win.
  if (path == "/api/precreate") {
    return json_answer({{"errno", 0}, {"return_type", 1}, {"uploadid", "upload-id-1"}, {"block_list", Json::array()}});
  }
  if (path == "/api/list") {
    const auto it = options_.folders.find(param(pairs, "dir"));
    // An unknown folder gives an empty list with errno 0, not an error.
    const Json all = it == options_.folders.end() ? Json::array() : it->second;
    const std::size_t num = std::stoul(param(pairs, "num").empty() ? "1000" : param(pairs, "num"));
    const std::size_t page = std::stoul(param(pairs, "page").empty() ? "1" : param(pairs, "page"));
    Json list = Json::array();
    // Pages count from 1. With num=2 and page=2, entries 2 and 3 go out; a page past the end gives
    // an empty list, which tells a paging client to stop.
    for (std::size_t i = (page - 1) * num; i < all.size() && i < page * num; ++i) list.push_back(all[i]);
    return json_answer({{"errno", 0}, {"list", std::move(list)}});
  }
  if (path == "/api/dirsize") {
    const auto form = form_pairs(request.body);
    if (param(form, "async") != "2") return json_answer({{"errno", 2}});
    const Json list = Json::parse(param(form, "list"), nullptr, false);
    // A task covers exactly one folder. Text that fails to parse gives a discarded value, which is
    // no array and so ends here too.
    if (!list.is_array() || list.size() != 1 || !list[0].contains("path") || !list[0]["path"].is_string()) {
      return json_answer({{"errno", 2}, {"errmsg", "bad list"}});
    }
    std::lock_guard lock(mutex_);
    // Ids run "task-1", "task-2" and so on. The entry in task_polls_ is what makes taskquery know
    // the task, so it must be set even though it starts at 0.
    const std::string task = "task-" + std::to_string(next_task_++);
    const std::string folder = list[0]["path"].get<std::string>();
    dirsize_folders_.push_back(folder);
    task_folders_[task] = folder;
    task_polls_[task] = 0;
    return json_answer({{"errno", 0}, {"taskid", task}});
  }
  if (path == "/api/taskquery") {
    std::lock_guard lock(mutex_);
    const std::string task = param(pairs, "taskid");
    const auto it = task_polls_.find(task);
    if (it == task_polls_.end()) return json_answer({{"errno", 2}, {"errmsg", "no such task"}});
    // The count is compared before it is raised. With running_polls at 1, the first query sees 0 <
    // 1 and answers "running", the second sees 1 and falls through to success, as do later ones.
    // With 0 the first query already succeeds.
    if (it->second++ < options_.running_polls) return json_answer({{"errno", 0}, {"status", "running"}});
    // Just the path belongs to the task; the figures come from the options and are the same for
    // any folder.
    return json_answer({{"errno", 0},
                        {"status", "success"},
                        {"list",
                         {{{"path", task_folders_[task]},
                           {"filenum", options_.filenum},
                           {"dirnum", options_.dirnum},
                           {"size", options_.size}}}}});
  }
  return json_answer({{"errno", 31066}}, 404);
}

ScriptedResponse UploadFake::quark_api(const RawRequest& request, const std::string& path, const std::string& query) {
  const std::string* cookie = request.header("Cookie");
  // Unlike pan(), the refusal here sets the HTTP status as well as the body's.
  if (!cookie || cookie->find("__pus=") == std::string::npos) {
    return json_answer({{"status", 401}, {"code", 31001}, {"message", "require login [guest]"}}, 401);
  }
  if (path == "/1/clouddrive/dir/detail") {
    const auto pairs = form_pairs(query);
    // The figures and the finish flag go out as text, and files and folders are added together:
    // with the default options 3 + 1 gives "4".
    return json_answer({{"status", 200},
                        {"code", 0},
                        {"message", "ok"},
                        {"data",
                         {{"fid", param(pairs, "fid")},
                          {"include_items", std::to_string(options_.filenum + options_.dirnum)},
                          {"include_items_size", std::to_string(options_.size)},
                          {"dir_scan_finish", "true"}}}});
  }
  return json_answer({{"status", 404}, {"code", 404}, {"message", "not found"}}, 404);
}

}  // namespace lumdra::fakes
