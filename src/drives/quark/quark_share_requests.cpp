/*
 * Builds the HTTP requests for reading public shares, previewing archives and listing the user's
 * own folders, and turns the replies into values or error texts. Share reading runs from a link to
 * its id and passcode, then to a token, then to detail pages asked for with that token; nothing is
 * kept here, so the caller carries id and token between the steps. Token, detail and own-folder
 * replies are probed loosely as plain Json, while the archive's permission and tree replies go
 * through parse_doc, record_fields and the typed readers, which reject missing, repeated or
 * mistyped fields.
 */
#include "drives/quark/quark_share_requests.hpp"

#include <limits>
#include <optional>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "base/url.hpp"
#include "drives/common/upload_support.hpp"
#include "http/endpoints.hpp"

namespace lumdra::drives {
namespace {

constexpr std::string_view kBrowserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/91.0.4472.124 "
    "Safari/537.36";
// Sent by the archive requests only; share reads, the token request and the own-folder page use
// the longer agent above.
constexpr std::string_view kArchiveAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
// Every query of these requests starts with the client keys.
constexpr std::string_view kClientKeys = "pr=ucpro&fr=pc&uc_param_str=";

// Drops everything up to and including "://", whose length is the 3. Link matching uses the
// remainder, so an http and an https link to the same host are both recognised; an origin without
// a scheme comes back unchanged.
std::string without_scheme(const std::string& origin) {
  const auto sep = origin.find("://");
  return sep == std::string::npos ? origin : origin.substr(sep + 3);
}

// Appends each pair behind the client keys, so {"fid", "a"} gives
// "pr=ucpro&fr=pc&uc_param_str=&fid=a". Values are form-encoded but keys go out as written, so a
// key must need no encoding.
std::string query_of(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string query(kClientKeys);
  for (const auto& [key, value] : pairs) query.append("&").append(key).append("=").append(form_encode(value));
  return query;
}

// The check lets callers pass an empty ShareTrace; calling an empty std::function would throw.
void traced(const ShareTrace& trace, std::string_view tag, std::string_view line) {
  if (trace) trace(tag, line);
}

// ---- strict record reading ------------------------------------------------

// A parsed reply and the keys repeated in its objects, each noted as the
// object's position, '\x1f' and the key.
struct Doc {
  Json root;
  // A Json object holds one value per key, so a repeat can't be seen in `root` afterwards and has
  // to be noted while parsing.
  std::set<std::string> repeated;
};

// Positions are built the same way by parse_doc and by the record readers, and a repeat is found
// only if both spell the path alike. The member "size" of the second archive entry is
// "\x1fdata\x1ffile_list\x1f1\x1fsize".
std::string child_at(const std::string& at, std::string_view step) { return at + '\x1f' + std::string(step); }

// Parses `text` while a stack of open containers follows the parser, which is what allows a
// repeated key to be recorded with the place where it occurred. Repeats are no error here:
// record_fields rejects them only for fields it reads, so a repeated unknown key passes.
Result<Doc> parse_doc(std::string_view text) {
  // One open object or array. `index` is the array element being read, `key` the object's latest
  // key, and `keys` all the keys seen so far in this one object, so equal keys in sibling objects
  // don't count as repeats.
  struct Frame {
    bool array = false;
    std::size_t index = 0;
    std::string key;
    std::set<std::string> keys;
  };
  Doc doc;
  std::vector<Frame> stack;
  // Path of the innermost open container. The top frame is left out because its own key or index
  // names something inside it, not the container itself.
  const auto position = [&stack] {
    std::string at;
    for (std::size_t i = 0; i + 1 < stack.size(); ++i) {
      at = child_at(at, stack[i].array ? std::to_string(stack[i].index) : stack[i].key);
    }
    return at;
  };
  // Moves an array on to its next element. Inside an object nothing is counted, since the next key
  // event replaces `key`.
  const auto element_done = [&stack] {
    if (!stack.empty() && stack.back().array) ++stack.back().index;
  };
  const Json::parser_callback_t note = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: stack.push_back({false}); break;
      case Json::parse_event_t::array_start: stack.push_back({true}); break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        // The closed container must be popped first, so that element_done advances its parent. In
        // [{"a":1},{"a":2}] the first object's end moves the outer index from 0 to 1.
        if (!stack.empty()) stack.pop_back();
        element_done();
        break;
      case Json::parse_event_t::key: {
        auto& top = stack.back();
        top.key = parsed.get<std::string>();
        // `insert` reports false for a key already in this object; a third occurrence adds the
        // same path again, which the set absorbs.
        if (!top.keys.insert(top.key).second) doc.repeated.insert(child_at(position(), top.key));
        break;
      }
      case Json::parse_event_t::value: element_done(); break;
    }
    // Returning false would make the parser discard the value, so the callback only observes.
    return true;
  };
  try {
    doc.root = Json::parse(text, note);
  } catch (const Json::exception& e) {
    return fail(std::string(e.what()));
  }
  return doc;
}

// Names a value for the "invalid type" texts. Floats are tested before is_number, which is true
// for them too; 1.0 therefore reads as "floating point `1.0`" and 1 as "integer `1`".
std::string kind_of(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  if (v.is_number_float()) return "floating point `" + v.dump() + "`";
  if (v.is_number()) return "integer `" + v.dump() + "`";
  if (v.is_string()) return "string " + v.dump();
  if (v.is_array()) return "sequence";
  return "map";
}

// The fields of record `name` at `value` (an object, or an array of the
// values in declaration order); nullptr for a field the object lacks.
Result<std::vector<const Json*>> record_fields(const Doc& doc, const Json& value, const std::string& at,
                                               std::string_view name, std::initializer_list<std::string_view> fields) {
  std::vector<const Json*> found(fields.size(), nullptr);
  if (value.is_array()) {
    // The array form has no names to match, so its length must be exact: a two-element array for
    // the three-field ApiResponse fails even though "data" may be missing in the object form.
    if (value.size() != fields.size()) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct " + std::string(name) +
                  " with " + std::to_string(fields.size()) + " elements");
    }
    for (std::size_t i = 0; i < fields.size(); ++i) found[i] = &value[i];
    return found;
  }
  if (!value.is_object()) return fail("invalid type: " + kind_of(value) + ", expected struct " + std::string(name));
  std::size_t i = 0;
  for (const auto field : fields) {
    // A repeat fails before the lookup, whatever its values. Keys outside `fields` are never
    // looked at, so extra members of an object are ignored.
    if (doc.repeated.contains(child_at(at, field))) return fail("duplicate field `" + std::string(field) + "`");
    const auto it = value.find(field);
    if (it != value.end()) found[i] = &*it;
    ++i;
  }
  return found;
}

// Tells only absence apart: a field present as null passes here and is refused later by its typed
// reader.
Result<const Json*> required(const std::vector<const Json*>& fields, std::size_t i, std::string_view name) {
  if (!fields[i]) return fail("missing field `" + std::string(name) + "`");
  return fields[i];
}

template <class T>
Result<T> read_unsigned(const Json& v, std::string_view type) {
  // Both tests are needed because a Json integer may be stored signed or unsigned;
  // is_number_integer is true for either. For u32, 4294967295 is accepted, 4294967296 is an
  // "invalid value", -1 is caught by the signed test below, and "5" or 5.0 is an "invalid type".
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    const auto n = v.get<std::uint64_t>();
    if (n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
    return fail("invalid value: integer `" + v.dump() + "`, expected " + std::string(type));
  }
  if (v.is_number_integer()) return fail("invalid value: integer `" + v.dump() + "`, expected " + std::string(type));
  return fail("invalid type: " + kind_of(v) + ", expected " + std::string(type));
}

// Compares in the stored signedness before narrowing, so nothing wraps. 2147483648 matches neither
// return and falls through to the "invalid value" text.
Result<std::int32_t> read_i32(const Json& v) {
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT32_MAX)) return static_cast<std::int32_t>(v.get<std::uint64_t>());
  } else if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= INT32_MIN && n <= INT32_MAX) return static_cast<std::int32_t>(n);
  }
  if (v.is_number_integer()) return fail("invalid value: integer `" + v.dump() + "`, expected i32");
  return fail("invalid type: " + kind_of(v) + ", expected i32");
}

Result<std::string> read_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return fail("invalid type: " + kind_of(v) + ", expected a string");
}

Result<bool> read_flag(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return fail("invalid type: " + kind_of(v) + ", expected a boolean");
}

// Evaluates `expr` once, returns its error from the enclosing function, or else moves the value
// into a new variable `var`. It expands to several statements and also declares `var_r`, so it
// can't be the body of an unbraced `if`, and names must differ within a scope.
#define LUMDRA_TRY(var, expr)                        \
  auto var##_r = (expr);                             \
  if (!var##_r.ok()) return std::move(var##_r).take_error(); \
  auto var = std::move(var##_r).value()

// {code, message, data}: answers code, message and "data" (nullptr when
// missing or null).
struct ApiResponse {
  std::int32_t code = 0;
  std::string message;
  // Points into the Doc the reply was read from, so that Doc must outlive this record and stay
  // unchanged.
  const Json* data = nullptr;
};

// Presence of both code and message is checked before either type, so {"code":"x"} fails with
// "missing field `message`" and not with a type error.
Result<ApiResponse> read_api_response(const Doc& doc) {
  LUMDRA_TRY(fields, record_fields(doc, doc.root, "", "ApiResponse", {"code", "message", "data"}));
  LUMDRA_TRY(code, required(fields, 0, "code"));
  LUMDRA_TRY(message, required(fields, 1, "message"));
  ApiResponse reply;
  LUMDRA_TRY(code_value, read_i32(*code));
  LUMDRA_TRY(message_value, read_text(*message));
  reply.code = code_value;
  reply.message = std::move(message_value);
  if (fields[2] && !fields[2]->is_null()) reply.data = fields[2];
  return reply;
}

Result<ArchiveFileItem> read_archive_item(const Doc& doc, const Json& value, const std::string& at) {
  LUMDRA_TRY(fields, record_fields(doc, value, at, "ArchiveFileItem",
                                   {"file_name", "size", "is_folder", "path", "path_no", "updated_at"}));
  // Must keep the order of the list given to record_fields, because both this check and the reads
  // below go by index.
  constexpr std::string_view names[] = {"file_name", "size", "is_folder", "path", "path_no", "updated_at"};
  for (std::size_t i = 0; i < 6; ++i) {
    if (!fields[i]) return fail("missing field `" + std::string(names[i]) + "`");
  }
  ArchiveFileItem item;
  LUMDRA_TRY(file_name, read_text(*fields[0]));
  LUMDRA_TRY(size, read_unsigned<std::uint64_t>(*fields[1], "u64"));
  LUMDRA_TRY(is_folder, read_flag(*fields[2]));
  LUMDRA_TRY(path, read_text(*fields[3]));
  LUMDRA_TRY(path_no, read_unsigned<std::uint32_t>(*fields[4], "u32"));
  LUMDRA_TRY(updated_at, read_unsigned<std::uint64_t>(*fields[5], "u64"));
  item.file_name = std::move(file_name);
  item.size = size;
  item.is_folder = is_folder;
  item.path = std::move(path);
  item.path_no = path_no;
  item.updated_at = updated_at;
  return item;
}

Result<std::vector<ArchiveFileItem>> read_archive_content(const Doc& doc, const Json& data) {
  const std::string at = child_at("", "data");
  LUMDRA_TRY(fields, record_fields(doc, data, at, "ArchiveContentData", {"file_list"}));
  LUMDRA_TRY(list, required(fields, 0, "file_list"));
  if (!list->is_array()) return fail("invalid type: " + kind_of(*list) + ", expected a sequence");
  // The array form of the record puts the list at position 0.
  const std::string list_at = child_at(at, data.is_array() ? "0" : "file_list");
  std::vector<ArchiveFileItem> items;
  for (std::size_t i = 0; i < list->size(); ++i) {
    // One unreadable member fails the whole list; no partial listing is returned.
    LUMDRA_TRY(item, read_archive_item(doc, (*list)[i], child_at(list_at, std::to_string(i))));
    items.push_back(std::move(item));
  }
  return items;
}

#undef LUMDRA_TRY

// Headers for the detail request. The Referer names the page of the share being read, and no
// Cookie is added.
std::vector<http::Header> share_read_headers(const std::string& pwd_id) {
  const std::string origin = quark_share_origin();
  return {{"User-Agent", std::string(kBrowserAgent)},
          {"Accept", "application/json, text/plain, */*"},
          {"Accept-Language", "zh-CN,zh;q=0.9"},
          {"Content-Type", "application/json;charset=UTF-8"},
          {"Origin", origin},
          {"Referer", origin + "/s/" + pwd_id}};
}

}  // namespace

std::string quark_share_origin() { return http::endpoint("quark_pan"); }

bool is_quark_share_link(std::string_view link) {
  return link.find(without_scheme(quark_share_origin()) + "/s/") != std::string_view::npos;
}

Result<std::string> extract_quark_pwd_id(std::string_view link) {
  std::string pattern;
  for (const char c : without_scheme(quark_share_origin())) {
    // Escapes regex characters of the host; an unescaped "." would match any character and let
    // other hosts through.
    if (std::string_view("\\^$.|?*+()[]{}/").find(c) != std::string_view::npos) pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern += "/s/([a-zA-Z0-9]+)";
  std::regex expression;
  try {
    expression = std::regex(pattern);
  } catch (const std::regex_error& e) {
    return fail(std::string("正则表达式错误: ") + e.what());
  }
  std::match_results<std::string_view::const_iterator> match;
  // Searches rather than matches whole, so text around the link is allowed. The id ends at the
  // first character that is not a letter or digit: "/s/ab12-x" gives "ab12".
  if (!std::regex_search(link.begin(), link.end(), match, expression)) return fail("无法从URL中提取pwd_id");
  return match[1].str();
}

std::string extract_passcode_from_link(std::string_view link) {
  link = link.substr(0, link.find('#'));
  const auto start = link.find('?');
  if (start == std::string_view::npos) return "";
  std::string_view query = link.substr(start + 1);
  // A second "?" ends the query, so "?x=1&pwd=k9?y=2#z" yields "k9". The fragment has already been
  // cut, and percent escapes are not decoded.
  query = query.substr(0, query.find('?'));
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // The key must start the piece, so "xpwd=1" doesn't count. The test comes before the end check
    // so that the last piece is examined too.
    if (piece.starts_with("pwd=")) return std::string(piece.substr(4));
    if (amp == std::string_view::npos) return "";
    query.remove_prefix(amp + 1);
  }
}

std::int64_t quark_reply_code(const Json& reply) {
  if (!reply.is_object()) return -1;
  const auto it = reply.find("code");
  if (it == reply.end() || !it->is_number_integer()) return -1;
  // Converting a larger unsigned value to int64 would change it, so it is reported as -1. Since -1
  // isn't 0, unreadable codes count as failures in get_share_token.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return -1;
  return it->get<std::int64_t>();
}

std::string quark_reply_message(const Json& reply) { return string_member(reply, "message").value_or("未知错误"); }

Result<std::string> get_share_token(const DriveHttp& env, const ShareTrace& trace, const std::string& pwd_id,
                                    const std::string& passcode) {
  traced(trace, "token",
         "请求开始, pwd_id=" + pwd_id + ", passcode_len=" + std::to_string(passcode.size()));
  http::Request request;
  request.method = "POST";
  request.url = http::endpoint("quark_api") + "/1/clouddrive/share/sharepage/token";
  request.headers = {{"User-Agent", std::string(kBrowserAgent)}, {"Content-Type", "application/json"}};
  Json body = Json::object();
  body["passcode"] = passcode;
  body["pwd_id"] = pwd_id;
  // The passcode comes from the link as raw bytes; with the default handler invalid UTF-8 would
  // make dump throw, while `replace` substitutes U+FFFD.
  request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  auto response = drive_send(env, std::move(request), "请求失败: ");
  if (!response.ok()) return std::move(response).take_error();
  traced(trace, "token", "HTTP 响应已收到，开始解析 JSON");
  auto reply = parse_reply(body_text(*response), "解析响应失败: ");
  if (!reply.ok()) return std::move(reply).take_error();
  if (quark_reply_code(*reply) != 0) {
    const std::string message = quark_reply_message(*reply);
    traced(trace, "token", "获取 token 失败: " + message);
    return fail("获取token失败: " + message);
  }
  // Code 0 is possible only for an object reply, so the lookup is valid here.
  const auto data = reply->find("data");
  if (data != reply->end()) {
    if (auto stoken = string_member(*data, "stoken")) {
      traced(trace, "token", "stoken 解析成功, len=" + std::to_string(stoken->size()));
      return std::move(*stoken);
    }
  }
  traced(trace, "token", "响应中无 stoken");
  return fail("响应中没有找到stoken");
}

Result<Json> fetch_share_detail(const DriveHttp& env, const ShareTrace& trace, const std::string& pwd_id,
                                const std::string& stoken, const std::string& pdir_fid, ShareListing listing) {
  // Selects only the trace tag and the banner and share flags. `pdir_fid` is sent as given, so the
  // caller has to pass a folder id that fits `listing`.
  const bool root = listing == ShareListing::root;
  const std::string_view tag = root ? "detail" : "folder";
  http::Request request;
  request.url = http::endpoint("quark_share_api") + "/1/clouddrive/share/sharepage/detail?" +
                query_of({{"pwd_id", pwd_id},
                          {"stoken", stoken},
                          {"pdir_fid", pdir_fid},
                          {"force", "0"},
                          {"_page", "1"},
                          {"_size", "50"},
                          {"_fetch_banner", root ? "1" : "0"},
                          {"_fetch_share", root ? "1" : "0"},
                          {"_fetch_total", "1"},
                          {"_sort", "file_type:asc,file_name:asc"}});
  request.headers = share_read_headers(pwd_id);
  auto response = drive_send(env, std::move(request), "请求失败: ");
  if (!response.ok()) return std::move(response).take_error();
  traced(trace, tag, "HTTP 响应已收到，开始解析 JSON");
  auto reply = parse_reply(body_text(*response), "解析响应失败: ");
  if (!reply.ok()) return std::move(reply).take_error();
  traced(trace, tag, "JSON 解析完成, code=" + std::to_string(quark_reply_code(*reply)));
  return reply;
}

// Three requests in fixed order, where a failure ends the sequence. Transport, parsing and a
// refusal by the drive have separate steps, so the error text shows how far the preview got.
Result<std::vector<ArchiveFileItem>> quark_archive_preview(const DriveHttp& env, const std::string& fid,
                                                           const std::string& cookie) {
  const std::string api = http::endpoint("quark_api");
  const std::vector<http::Header> base = {{"Cookie", cookie}, {"User-Agent", std::string(kArchiveAgent)}};
  auto posted = [&](std::string path, const Json& body) {
    http::Request request;
    request.method = "POST";
    request.url = api + path + "?" + std::string(kClientKeys);
    request.headers = base;
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    return request;
  };

  http::Request rights;
  rights.url = api + "/1/clouddrive/archive/right_times?" + query_of({{"fid", fid}});
  rights.headers = base;
  auto checked = drive_send(env, std::move(rights), "检查解压权限失败: ");
  if (!checked.ok()) return std::move(checked).take_error();
  {
    auto doc = parse_doc(body_text(*checked));
    if (!doc.ok()) return fail("解析权限检查响应失败: " + doc.error());
    auto reply = read_api_response(*doc);
    if (!reply.ok()) return fail("解析权限检查响应失败: " + reply.error());
    // Only code and message decide here; "data" of the permission reply is not examined.
    if (reply->code != 0) return fail("解压权限检查失败: " + reply->message);
  }

  Json system_path = Json::object();
  system_path["init"] = true;
  system_path["scene"] = "unarchive";
  // Only a failure to get a response stops the preview here; the reply's body and its "code" have
  // no effect.
  auto prepared = drive_send(env, posted("/1/clouddrive/file/system_path", system_path), "获取系统路径失败: ");
  if (!prepared.ok()) return std::move(prepared).take_error();

  Json tree = Json::object();
  tree["fid"] = fid;
  tree["path_no"] = 0;
  auto previewed = drive_send(env, posted("/1/clouddrive/archive/preview_tree", tree), "预览压缩文件失败: ");
  if (!previewed.ok()) return std::move(previewed).take_error();
  auto doc = parse_doc(body_text(*previewed));
  if (!doc.ok()) return fail("解析预览响应失败: " + doc.error());
  auto reply = read_api_response(*doc);
  if (!reply.ok()) return fail("解析预览响应失败: " + reply.error());
  // The whole record is read before its code is looked at.
  std::vector<ArchiveFileItem> items;
  if (reply->data) {
    auto content = read_archive_content(*doc, *reply->data);
    if (!content.ok()) return fail("解析预览响应失败: " + content.error());
    items = std::move(content).value();
  }
  // Because the data was read first, a refusal with malformed data reports the parse error: code 5
  // with "data" {} gives "解析预览响应失败: missing field `file_list`", not the drive's message.
  if (reply->code != 0) return fail("预览压缩文件失败: " + reply->message);
  return items;
}

Result<Json> quark_own_folder_page(const DriveHttp& env, const std::string& folder_fid, const std::string& cookie) {
  const std::string origin = quark_share_origin();
  http::Request request;
  request.url = http::endpoint("quark_api") + "/1/clouddrive/file/sort?" +
                query_of({{"pdir_fid", folder_fid}, {"_page", "1"}, {"_size", "100"}});
  request.headers = {{"Cookie", cookie},
                     {"User-Agent", std::string(kBrowserAgent)},
                     {"Accept", "application/json, text/plain, */*"},
                     {"Accept-Language", "zh-CN,zh;q=0.9"},
                     {"Content-Type", "application/json;charset=UTF-8"},
                     {"Origin", origin},
                     {"Referer", origin + "/"}};
  auto response = drive_send(env, std::move(request), "请求失败: ");
  if (!response.ok()) return std::move(response).take_error();
  auto reply = parse_reply(body_text(*response), "解析响应失败: ");
  if (!reply.ok()) return std::move(reply).take_error();
  const auto code = reply->is_object() ? reply->find("code") : reply->end();
  // is_number_integer holds for signed and unsigned values alike, so a missing code, "0" as a
  // string and 0.0 all take the failure path.
  if (code == reply->end() || !code->is_number_integer() || code->get<std::int64_t>() != 0 ||
      (code->is_number_unsigned() && code->get<std::uint64_t>() != 0)) {
    return fail("获取用户网盘文件夹内容失败: " + quark_reply_message(*reply));
  }
  const auto data = reply->find("data");
  // A successful reply without a usable list counts as an empty folder, so callers can't tell the
  // two apart.
  if (data == reply->end() || !data->is_object()) return Json::array();
  const auto list = data->find("list");
  if (list == data->end() || !list->is_array()) return Json::array();
  // Copies the array out, as `list` points into the local reply.
  return *list;
}

}  // namespace lumdra::drives
