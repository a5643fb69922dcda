// The Xunlei fake's foreign shares: a share's pages with its pass-code
// token, a folder inside it, and the restore that copies chosen items into
// a folder of one's own, finished at once or held until the test releases
// it, and refused after a set number.
#include "fakes/xunlei_fake_state.hpp"

#include <nlohmann/json.hpp>

namespace lumdra::fakes {

// Filters the items down to untrashed children of `parent` and cuts one page out of them; the page
// token is simply an offset. With five matches and a limit of 2, the tokens run "2", "4", then
// empty, unless a repeated token is set.
Reply XunleiFake::Impl::share_page(const RecordedRequest& r, const std::string& parent, Json extra) {
  std::size_t limit = number_of(r.param("limit"));
  // The test's page size wins over the caller's limit; 0 from both falls back to 100, since a zero
  // limit would give empty pages whose token does not advance.
  if (options.share_page_size) limit = options.share_page_size;
  if (limit == 0) limit = 100;
  const std::size_t offset = number_of(r.param("page_token"));
  std::vector<const XunleiItem*> matching;
  for (const auto& item : items) {
    if (item.parent_id == parent && !item.trashed) matching.push_back(&item);
  }
  Json files = Json::array();
  for (std::size_t i = offset; i < matching.size() && i < offset + limit; ++i) files.push_back(file_json(*matching[i]));
  extra["files"] = files;
  extra["next_page_token"] = next_page_token(offset, limit, matching.size());
  return json(extra);
}

// With `detail` false this opens the share, by pass code or token; with `detail` true it lists a
// folder inside and takes the token alone. A missing share or bad code is still a 200, told by
// `share_status`.
Reply XunleiFake::Impl::foreign_share(const RecordedRequest& r, bool detail) {
  const std::string share_id = r.param("share_id");
  const auto it = foreign.find(share_id);
  if (it == foreign.end()) {
    return json({{"share_status", "NOT_FOUND"}, {"share_status_text", "分享不存在"}, {"files", Json::array()}});
  }
  const Foreign& share = it->second;
  const bool token_ok = r.param("pass_code_token") == share_token(share_id);
  const bool code_ok = !detail && r.param("pass_code") == share.pass_code;
  if (!share.pass_code.empty() && !token_ok && !code_ok) {
    const bool none = detail || r.param("pass_code").empty();
    return json({{"share_status", none ? "PASS_CODE_EMPTY" : "PASS_CODE_ERROR"},
                 {"share_status_text", none ? "请输入提取码" : "提取码错误"},
                 {"files", Json::array()}});
  }
  std::string parent = share.root;
  if (detail) {
    parent = r.param("parent_id");
    // Item ids are shared by the whole fake, so the parent must lead up to this share's root; the
    // root itself passes.
    if (!inside(parent, share.root)) return error(400, "file_not_found", 3, "file not found");
  }
  Json extra = {{"share_status", "OK"}, {"share_status_text", ""}};
  if (!detail) extra["pass_code_token"] = share.pass_code.empty() ? "" : share_token(share_id);
  return share_page(r, parent, std::move(extra));
}

Reply XunleiFake::Impl::restore(const Json& body) {
  const std::string share_id = text_of(body, "share_id");
  const auto it = foreign.find(share_id);
  if (it == foreign.end()) return error(400, "share_not_found", 3, "share not found");
  if (!it->second.pass_code.empty() && text_of(body, "pass_code_token") != share_token(share_id)) {
    return error(403, "permission_denied", 7, "pass code token required");
  }
  // Checked before the arguments but counted down only after them, so a malformed request does not
  // use up a restore. -1 skips both.
  if (restores_left == 0) return error(500, "internal", 13, "restore refused");
  const std::string parent = text_of(body, "parent_id");
  if (!folder_exists(parent) || !body.contains("specify_parent_id") || body["specify_parent_id"] != true) {
    return error(400, "file_not_found", 3, "parent folder not found");
  }
  if (!body.contains("file_ids") || !body["file_ids"].is_array() || body["file_ids"].empty()) {
    return error(400, "invalid_argument", 3, "file_ids are required");
  }
  // All ids are checked before the first copy, so a refused request copies nothing. copy_tree
  // dereferences what it finds, so an unknown id must stop here; the root itself is refused too.
  for (const auto& id : body["file_ids"]) {
    if (!id.is_string() || !inside(id.get<std::string>(), it->second.root) || id == it->second.root) {
      return error(400, "file_not_found", 3, "file not found");
    }
  }
  if (restores_left > 0) --restores_left;
  for (const auto& id : body["file_ids"]) {
    if (options.restore_running) {
      pending_restores.emplace_back(id.get<std::string>(), parent);
    } else {
      copy_tree(id.get<std::string>(), parent);
    }
  }
  return json({{"restore_status", options.restore_running ? "RESTORE_RUNNING" : "RESTORE_COMPLETE"},
               {"restore_task_id", next("rt")}});
}

}  // namespace lumdra::fakes
