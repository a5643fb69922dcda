// The Xunlei fake's file calls: a folder's listing and the keyword search,
// both paged by offset tokens, and the router of /drive/v1 (files: list,
// create a folder or an upload, read, rename or trash one by id; batch copy
// and move; one's own shares made and deleted), each call checked for a
// live access token and the captcha token of its action. Foreign share
// reads and restores are passed to xunlei_fake_shares.cpp.
#include "fakes/xunlei_fake_state.hpp"

#include <cctype>

#include <nlohmann/json.hpp>

namespace lumdra::fakes {

// Collects the folder's direct children in stored order, then cuts one page out of them. The page
// token is simply the offset of the page's first item.
Reply XunleiFake::Impl::listing(const RecordedRequest& r) {
  const std::string parent = r.param("parent_id");
  std::size_t limit = number_of(r.param("limit"));
  // The option wins over the request's limit, and a limit that is still 0 becomes 100, so a page
  // can always move forward.
  if (options.page_size) limit = options.page_size;
  if (limit == 0) limit = 100;
  const std::size_t offset = number_of(r.param("page_token"));
  // Only requests that carry a page token are affected, so the first page is still answered as
  // usual.
  if (!r.param("page_token").empty() && options.later_pages == "fail") {
    return Reply{500, R"({"error":"internal","error_description":"服务暂时不可用"})"};
  }
  if (!r.param("page_token").empty() && options.later_pages == "empty") {
    // The token grows with each call: offset 100 and limit 100 give "200", then "300". A client
    // that only stops at an empty token would never finish.
    return json({{"kind", "drive#fileList"}, {"files", Json::array()}, {"next_page_token", std::to_string(offset + limit)}});
  }
  // The filter is compared as exact text, not parsed. Any other spelling, or none, lists trashed
  // items too.
  const bool only_live = r.param("filters") == R"({"trashed":{"eq":false}})";
  std::vector<const XunleiItem*> matching;
  for (const auto& item : items) {
    if (item.parent_id == parent && (!only_live || !item.trashed)) matching.push_back(&item);
  }
  Json files = Json::array();
  // With offset 100 and limit 100 this covers indexes 100 to 199. An offset past the end gives an
  // empty page rather than an error.
  for (std::size_t i = offset; i < matching.size() && i < offset + limit; ++i) files.push_back(file_json(*matching[i]));
  const std::string next_token = next_page_token(offset, limit, matching.size());
  return json({{"kind", "drive#fileList"}, {"files", files}, {"next_page_token", next_token}});
}

// Matches the keyword as a case-sensitive part of the name, so an empty keyword matches every
// name. Trashed items are left out whatever the filters say, and paging works as in listing().
Reply XunleiFake::Impl::search(const RecordedRequest& r) {
  const std::string keyword = r.param("keyword");
  const std::string parent = r.param("parent_id");
  std::size_t limit = number_of(r.param("limit"));
  if (options.search_page_size) limit = options.search_page_size;
  if (limit == 0) limit = 20;
  const std::size_t offset = number_of(r.param("page_token"));
  std::vector<const XunleiItem*> matching;
  for (const auto& item : items) {
    // A parent id limits the search to that folder's direct children, not its deeper levels; an
    // empty one sets no limit.
    if (!item.trashed && item.name.find(keyword) != std::string::npos && (parent.empty() || item.parent_id == parent)) {
      matching.push_back(&item);
    }
  }
  Json files = Json::array();
  for (std::size_t i = offset; i < matching.size() && i < offset + limit; ++i) files.push_back(file_json(*matching[i]));
  const std::string next_token = next_page_token(offset, limit, matching.size());
  return json({{"data", {{"files", files}, {"next_page_token", next_token}}}});
}

// Checks the call's tokens, then tries the routes in order and ends in a 404. The segments arrive
// decoded, so ids can be compared as they are.
Reply XunleiFake::Impl::drive(const RecordedRequest& r, const Json& body, const std::vector<std::string>& seg) {
  // seg: "drive", "v1", collection[, id[, "trash"]]
  if (seg.size() < 3) return error(404, "not_found", 5, "no such path");
  const std::string& collection = seg[2];
  std::string method = r.method;
  for (char& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The captcha action leaves out item ids: a PATCH of "/drive/v1/files/f1/trash" needs
  // "patch:/drive/v1/files". Only a share's fourth segment is added, as in
  // "get:/drive/v1/share/detail".
  std::string action = method + ":/drive/v1/" + collection;
  const bool share_listing = collection == "share" && seg.size() == 4 && seg[3] == "list";
  if (collection == "share" && seg.size() == 4) action += "/" + seg[3];
  // Must stay ahead of the routes, so that a refused call changes nothing in the tree or the
  // shares.
  if (auto refused = refuse_drive_call(r, action)) return *refused;

  if (collection == "share" && seg.size() == 3 && r.method == "GET") return foreign_share(r, false);
  if (collection == "share" && seg.size() == 4 && seg[3] == "detail" && r.method == "GET") {
    return foreign_share(r, true);
  }
  if (collection == "share" && seg.size() == 4 && seg[3] == "restore" && r.method == "POST") return restore(body);

  if (collection == "files" && seg.size() == 3 && r.method == "GET") return listing(r);
  // Must come before the general POST below, which accepts folders only and would answer a file
  // creation with 400.
  if (collection == "files" && seg.size() == 3 && r.method == "POST" && text_of(body, "kind") == "drive#file") {
    return create_file(body);
  }
  if (collection == "files" && seg.size() == 3 && r.method == "POST") {
    const std::string name = text_of(body, "name");
    const std::string parent = text_of(body, "parent_id");
    if (name.empty() || text_of(body, "kind") != "drive#folder") {
      return error(400, "invalid_argument", 3, "name and kind are required");
    }
    if (!folder_exists(parent)) return error(400, "file_not_found", 3, "parent folder not found");
    const std::string id = add(parent, name, true, "0");
    // The item was added just above under the same lock, so the lookup finds it.
    return json({{"upload_type", "UPLOAD_TYPE_UNKNOWN"}, {"file", file_json(*find(id))}});
  }
  if (collection == "files" && seg.size() >= 4) {
    // The id is looked up before the method is considered, so an unknown id gets "file_not_found"
    // even on a route that does not exist.
    XunleiItem* item = find(seg[3]);
    if (!item) return error(404, "file_not_found", 3, "file not found");
    if (seg.size() == 4 && r.method == "GET") return json(file_json(*item));
    if (seg.size() == 4 && r.method == "PATCH") {
      const std::string name = text_of(body, "name");
      if (name.empty()) return error(400, "invalid_argument", 3, "name is required");
      // Siblings are not compared, so two items in one folder may end up with the same name.
      item->name = name;
      return json(file_json(*item));
    }
    if (seg.size() == 5 && seg[4] == "trash" && r.method == "PATCH") {
      // Flags this item alone; the children of a trashed folder keep their own flag.
      item->trashed = true;
      return json(Json::object());
    }
    return error(404, "not_found", 5, "no such path");
  }
  if ((collection == "files:batchCopy" || collection == "files:batchMove") && r.method == "POST") {
    // The key is checked first because indexing a const JSON object with a missing key is
    // undefined. Without "to", the target is the empty id, which stands for the root.
    const std::string to = body.is_object() && body.contains("to") ? text_of(body["to"], "parent_id") : "";
    if (!folder_exists(to)) return error(400, "file_not_found", 3, "target folder not found");
    if (!body.is_object() || !body.contains("ids") || !body["ids"].is_array()) {
      return error(400, "invalid_argument", 3, "ids are required");
    }
    // A first pass checks all the ids, so one unknown id fails the call before anything has been
    // moved or copied.
    for (const auto& id : body["ids"]) {
      if (!id.is_string() || !find(id.get<std::string>())) return error(400, "file_not_found", 3, "file not found");
    }
    for (const auto& id : body["ids"]) {
      XunleiItem* item = find(id.get<std::string>());
      if (collection == "files:batchMove") {
        // A move changes only the parent link. The item keeps its id, and a folder's children come
        // along because they refer to that id.
        item->parent_id = to;
      } else {
        add(to, item->name, item->folder, item->size);
      }
    }
    return json({{"task_id", ""}});
  }
  if (collection == "share" && seg.size() == 3 && r.method == "POST") {
    if (!body.is_object() || !body.contains("file_ids") || !body["file_ids"].is_array() || body["file_ids"].empty()) {
      return error(400, "invalid_argument", 3, "file_ids are required");
    }
    XunleiShare share;
    for (const auto& id : body["file_ids"]) {
      // The share is still a local here, so an unknown id returns without leaving a partly filled
      // one in the list.
      if (!id.is_string() || !find(id.get<std::string>())) return error(400, "file_not_found", 3, "file not found");
      share.file_ids.push_back(id.get<std::string>());
    }
    share.share_id = drive_id();
    share.pass_code = "pc" + std::to_string(counter);
    share.share_url = "http://127.0.0.1:" + std::to_string(port) + "/s/" + share.share_id + "?pwd=" + share.pass_code;
    share.title = text_of(body, "title");
    share.expiration_days = text_of(body, "expiration_days");
    share.restore_limit = text_of(body, "restore_limit");
    share_list.push_back(share);
    return json({{"share_id", share.share_id}, {"share_url", share.share_url}, {"pass_code", share.pass_code},
                 {"share_text", share.title + " " + share.share_url}, {"share_error_files", Json::array()}});
  }
  if (share_listing && r.method == "GET") {
    // At least 1 per page: with a limit of 0 the page would be empty and its next token would
    // repeat the same offset.
    const std::size_t limit = std::max<std::size_t>(1, number_of(r.param("limit")));
    const std::size_t offset = number_of(r.param("page_token"));
    Json data = Json::array();
    for (std::size_t i = offset; i < share_list.size() && i < offset + limit; ++i) {
      const XunleiShare& s = share_list[i];
      data.push_back({{"share_id", s.share_id},
                      {"title", s.title},
                      {"share_url", s.share_url},
                      {"pass_code", s.pass_code},
                      {"share_status", "OK"},
                      {"share_status_text", ""},
                      {"expiration_left", s.expiration_days},
                      {"create_time", "2026-01-01T08:00:00.000+08:00"},
                      {"file_num", std::to_string(s.file_ids.size())},
                      {"view_count", "0"},
                      {"restore_count", "0"}});
    }
    // With 5 shares and a limit of 2, the pages start at 0, 2 and 4 and answer "2", "4" and then
    // an empty token, since 4 + 2 is not below 5.
    const std::string next_token = offset + limit < share_list.size() ? std::to_string(offset + limit) : "";
    return json({{"data", data}, {"next_page_token", next_token}});
  }
  if (collection == "share:batchDelete" && r.method == "POST") {
    std::set<std::string> ids;
    if (body.is_object() && body.contains("ids") && body["ids"].is_array()) {
      for (const auto& id : body["ids"]) {
        // Entries that are not strings are passed over, and a body without an "ids" array leaves
        // the set empty, so nothing is deleted.
        if (id.is_string()) ids.insert(id.get<std::string>());
      }
    }
    // Ids that match no share are ignored and the answer is the same. Only the share records go;
    // the files they named stay in the tree.
    std::erase_if(share_list, [&](const XunleiShare& s) { return ids.contains(s.share_id); });
    return json(Json::object());
  }
  return error(404, "not_found", 5, "no such path");
}

}  // namespace lumdra::fakes
